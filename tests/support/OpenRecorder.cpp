#include "tests/support/OpenRecorder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace testutil {

OpenRecorder::OpenRecorder()
{
    for (const char* folder : {"bin", "data", "data/applications", "config"})
        mkdir(m_dir.file(folder).c_str(), 0755);
    const std::string record =
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + m_dir.file("opened.log") + "'; done\n";
    for (const char* program : {"bin/xdg-open", "bin/corv-opened"}) {
        WriteFile(m_dir.file(program), record);
        chmod(m_dir.file(program).c_str(), 0755);
    }
    WriteFile(m_dir.file("data/applications/corvopened.desktop"),
              "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + m_dir.file("bin/corv-opened") +
                  " %f\nMimeType=text/plain;application/octet-stream;\n");
    WriteFile(m_dir.file("config/mimeapps.list"),
              "[Default Applications]\ntext/plain=corvopened.desktop\napplication/octet-stream=corvopened.desktop\n");
}

std::map<std::string, std::string> OpenRecorder::Environment() const
{
    const char* path = std::getenv("PATH");
    return {{"PATH", m_dir.file("bin") + ":" + (path ? path : "/usr/bin:/bin")},
            {"XDG_DATA_HOME", m_dir.file("data")},
            {"XDG_DATA_DIRS", m_dir.file("data") + ":/usr/share"},
            {"XDG_CONFIG_HOME", m_dir.file("config")},
            {"XDG_CONFIG_DIRS", m_dir.file("config")}};
}

std::vector<std::string> OpenRecorder::Opened() const
{
    std::vector<std::string> lines;
    std::ifstream log(m_dir.file("opened.log"));
    std::string line;
    while (std::getline(log, line))
        lines.push_back(line);
    return lines;
}

}  // namespace testutil
