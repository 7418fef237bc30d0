// Pickers and add-local-files of the real tray under Xvfb, answered through the
// dialog with xdotool; the answers reach the agent's /response recorder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "common/core/CorvUtility.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TrayDesktop.h"
#include "tray/shell/AskResumeText.h"
#include "tray/shell/CAskResumeDlg.h"
#include "tray/shell/TrayFileJson.h"

namespace {

using testutil::RawHttpServer;
using testutil::TrayDesktop;
using testutil::TrayOptions;
using testutil::TrayProcess;

// Polls until the predicate holds. The limit counts only the 50 ms sleeps, so a predicate that
// itself runs curl or xdotool stretches the real wait well past timeoutMs.
template <typename Predicate>
bool Eventually(Predicate predicate, int timeoutMs = 60000)
{
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A last check after the final sleep: a condition that came true during that sleep still
    // counts, and a timeout of 0 still gets one try.
    return predicate();
}

// Member order matters: tray is declared after agent and desktop, so it is destroyed before the
// server it posts to and the display it runs on. Each test gets its own set of all four.
struct PickerFixture : ::testing::Test {
    RawHttpServer agent;
    TrayDesktop desktop;
    std::unique_ptr<TrayProcess> tray;
    testutil::TempDir files;

    void SetUp() override
    {
        // Set before the tray starts, so whatever it posts during start-up already gets a 200.
        agent.SetDefaultResponse(RawHttpServer::Response(200));
        TrayOptions options;
        options.agentHttpPort = agent.Port();
        tray.reset(new TrayProcess(desktop, options));
        ASSERT_TRUE(tray->Start()) << tray->Output();
    }
    // Picks the recorded requests whose _action part has exactly this value; the closing line
    // break in the needle keeps a longer action with the same beginning from matching. The
    // recorder is not emptied between calls, so a test that expects a second answer waits for a
    // count of 2 and reads index 1.
    std::vector<std::string> Answers(const std::string& action)
    {
        std::vector<std::string> found;
        for (const std::string& request : agent.Requests())
            if (request.find("name=\"_action\"\r\n\r\n" + action + "\r\n") != std::string::npos)
                found.push_back(request);
        return found;
    }
    // Returns the text between a part's header and the next boundary. A field that is absent and
    // one that is empty both give "", so a comparison with "" cannot tell them apart.
    static std::string Field(const std::string& request, const std::string& name)
    {
        const std::string head = "name=\"" + name + "\"\r\n\r\n";
        const std::string::size_type at = request.find(head);
        if (at == std::string::npos)
            return "";
        const std::string::size_type start = at + head.size();
        // If no boundary follows, find gives npos and the length becomes huge; substr then cuts at
        // the end of the request.
        return request.substr(start, request.find("\r\n--", start) - start);
    }
    // Waits for a dialog window titled so; true when it shows.
    bool WaitForDialog(const std::string& title)
    {
        // xdotool takes the name as a regular expression; the anchors keep windows that merely
        // contain the title from matching. The title stands in single quotes in a shell command,
        // so it must hold no quote of its own.
        return Eventually(
            [&]() { return !desktop.Run("xdotool search --name '^" + title + "$' 2>/dev/null").empty(); });
    }
    void Keys(const std::string& keys) { Keys("^(Select a directory|Open File)$", keys); }
    void Keys(const std::string& title, const std::string& keys)
    {
        // The assertion returns from this helper only. The failure is recorded, but the calling
        // test goes on to its next line.
        ASSERT_TRUE(desktop.TypeInto(title, keys)) << "no focus for " << title;
    }
};

TEST_F(PickerFixture, AddLocalFilesDescribesExistingFilesInOrder)
{
    const std::string a = files.file("a.txt");
    const std::string b = files.file("b b.txt");
    testutil::WriteFile(a, "abc");
    testutil::WriteFile(b, "");
    // b is named before a, so a result sorted by name would fail below. The folder and the file
    // that does not exist must leave no entry.
    const std::string array = "[\"" + b + "\",\"" + files.path() + "\",\"" + a + "\",\"" + files.file("none") + "\"]";
    EXPECT_EQ(tray->Curl("/command", {"_action=addLocalFiles", "_id=L1", "_filePath=" + array}), "true");
    // A bare path that is no JSON array counts as one file.
    EXPECT_EQ(tray->Curl("/command", {"_action=addLocalFiles", "_id=L2", "_filePath=" + a}), "true");
    // 2024 parses as JSON but is neither an array nor an existing file; the request is still
    // answered, with an empty list.
    EXPECT_EQ(tray->Curl("/command", {"_action=addLocalFiles", "_id=L3", "_filePath=2024"}), "true");
    // The indexes below rely on the answers arriving in the order of the requests, so all three
    // are awaited before any is read.
    ASSERT_TRUE(Eventually([&]() { return Answers("fileinfo").size() == 3; }));
    const auto answers = Answers("fileinfo");
    const std::string time = std::to_string(ModificationTimeOf(a));
    EXPECT_EQ(Field(answers[0], "_id"), "L1");
    EXPECT_EQ(Field(answers[0], "_fileinfo"),
              "{\"value\":[{\"basePath\":\"" + files.path() + "\",\"filePath\":\"" + b +
                  "\",\"fileSize\":0,\"modificationTime\":" + std::to_string(ModificationTimeOf(b)) +
                  "},{\"basePath\":\"" + files.path() + "\",\"filePath\":\"" + a +
                  "\",\"fileSize\":3,"
                  "\"modificationTime\":" +
                  time + "}]}");
    EXPECT_EQ(Field(answers[1], "_fileinfo"), "{\"value\":[{\"basePath\":\"" + files.path() + "\",\"filePath\":\"" + a +
                                                  "\",\"fileSize\":3,\"modificationTime\":" + time + "}]}");
    EXPECT_EQ(Field(answers[2], "_fileinfo"), "{\"value\":[]}");
}

TEST_F(PickerFixture, DirectoryPickerListsTheChosenFolder)
{
    const std::string chosen = files.file("b");
    // The tree has one case of each kind: x.txt of 1 byte at the top, y.txt of 2 bytes inside d,
    // and the empty folder e.
    testutil::Shell("mkdir -p " + chosen + "/e " + chosen + "/d && printf x > " + chosen + "/x.txt && printf yy > " +
                    chosen + "/d/y.txt");
    EXPECT_EQ(tray->Curl("/command", {"_action=dirDialog", "_id=D1", "_defaultPath=" + chosen}), "true");
    ASSERT_TRUE(WaitForDialog("Select a directory")) << tray->Output();
    // A repeat of the open id shows nothing more.
    ASSERT_TRUE(Eventually([&]() {
        return tray->Curl("/command", {"_action=dirDialog", "_id=D1", "_defaultPath=" + chosen}) == "true";
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(desktop.Screenshot(files.file("dialog.png"), 0, 0, 800, 600));
    const auto colours = desktop.Colours(0, 0, 800, 600);
    // An area where nothing was drawn would hold hardly more than one colour.
    EXPECT_GT(colours.size(), 3u);
    // Ctrl+L opens the chooser's location entry, where the path is typed.
    Keys("xdotool key --delay 100 ctrl+l; xdotool type --delay 20 '" + chosen +
         "/'; xdotool key --delay 200 Return Return");
    // On a loaded machine the chooser may still be completing the typed path when the keys
    // arrive and take the second Return as part of it: confirm again while it shows.
    bool answered = false;
    for (int round = 0; round < 3 && !answered; ++round) {
        answered = Eventually([&]() { return Answers("dirPath").size() == 1; }, 8000);
        // TypeInto is called directly rather than through Keys because its failure is acceptable
        // here: the dialog may close between the last check and this key press.
        if (!answered)
            desktop.TypeInto("^Select a directory$", "xdotool key Return", 2000);
    }
    ASSERT_TRUE(answered) << tray->Output();
    const std::string answer = Field(Answers("dirPath")[0], "_dirPath");
    EXPECT_EQ(Field(Answers("dirPath")[0], "_id"), "D1");
    const std::string base = files.path();
    // The base path is the parent of the chosen folder, not the folder itself.
    EXPECT_NE(answer.find("{\"basePath\":\"" + base + "\",\"filePath\":\"" + chosen + "/x.txt\",\"fileSize\":1,"),
              std::string::npos)
        << answer;
    EXPECT_NE(answer.find("{\"basePath\":\"" + base + "\",\"filePath\":\"" + chosen +
                          "/e\",\"fileSize\":0,\"rootName\":\"b\",\"isFile\":false}"),
              std::string::npos)
        << answer;
    EXPECT_NE(answer.find("\"filePath\":\"" + chosen + "/d/y.txt\",\"fileSize\":2,"), std::string::npos) << answer;
    // The closing quote right after /d makes this match only an entry for the folder itself, not
    // d/y.txt. A folder with content is represented by its files alone.
    EXPECT_EQ(answer.find("\"filePath\":\"" + chosen + "/d\""), std::string::npos) << answer;
    // The folder was typed with a final slash and is stored without it.
    EXPECT_EQ(testutil::ReadFile(tray->DatabaseDirectory() + "/DefaultPath.dat"), chosen);
    // After the answer the same id opens again; Escape cancels with an empty list.
    EXPECT_EQ(tray->Curl("/command", {"_action=dirDialog", "_id=D1", "_defaultPath=" + chosen}), "true");
    ASSERT_TRUE(WaitForDialog("Select a directory"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Keys("xdotool key Escape");
    ASSERT_TRUE(Eventually([&]() { return Answers("dirPath").size() == 2; }));
    EXPECT_EQ(Field(Answers("dirPath")[1], "_dirPath"), "{\"value\":[]}");
}

TEST_F(PickerFixture, TerminateEndsAnOpenPickerAsACancel)
{
    const std::string folder = files.file("start");
    mkdir(folder.c_str(), 0755);
    EXPECT_EQ(tray->Curl("/command", {"_action=downloadPathDialog", "_id=P1", "_defaultPath=" + folder}), "true");
    ASSERT_TRUE(WaitForDialog("Select a directory"));
    EXPECT_EQ(tray->Curl("/command", {"_action=terminate"}), "");
    const int status = tray->WaitExit(15000);
    ASSERT_NE(status, -1) << tray->Output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << tray->Output();
    // No polling here: the process has ended, so the cancel answer must have been sent before the
    // exit.
    ASSERT_EQ(Answers("downloadPath").size(), 1u);
    // A cancelled path dialog reports the default path it was given, with result false, and the
    // next check shows that no path file was written.
    EXPECT_EQ(Field(Answers("downloadPath")[0], "_result"), "{\"value\":\"" + folder + "\",\"result\":false}");
    EXPECT_EQ(testutil::FileMode(tray->DatabaseDirectory() + "/DownloadPath.dat"), -1);
}

TEST_F(PickerFixture, AskResumeDialogAnswersTheAgent)
{
    const std::string existing = files.file("report.pdf");
    testutil::WriteFile(existing, "12345");
    const std::string resource = "{\"ID_ASK_TITLE\":\"Ask title\",\"ID_ASK_BTN_OVERWRITE\":\"Overwrite\","
                                 "\"ID_ASK_BTN_CANCEL\":\"Cancel\",\"ID_ASK_BTN_RESUME\":\"Resume\"}";
    // The resource table travels as a string inside the JSON parameter. json.dumps adds the
    // surrounding quotes and escapes the inner ones, which is why no quotes are written around it
    // here.
    const std::string param =
        "{\"action\":\"openAskResumeDialog\",\"transferId\":\"TR1\",\"filePath\":\"" + existing +
        "\",\"autoFileName\":\"" + files.file("report(1).pdf") +
        "\",\"fileSize\":\"12345\",\"isResumeDownload\":false,\"language\":\"en\","
        "\"resource\":" +
        testutil::ShellOutput("printf %s " + testutil::ShellQuote(resource) +
                              " | python3 -c 'import json,sys;print(json.dumps(sys.stdin.read()))'") +
        "}";
    EXPECT_EQ(tray->Curl("/command", {"_action=openAskResumeDialog", "_param=" + param}), "true");
    ASSERT_TRUE(WaitForDialog("Ask title")) << tray->Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The zeros make the size checks fail plainly if no geometry could be read.
    int x = 0, y = 0, w = 0, h = 0;
    std::sscanf(desktop.WindowGeometry("Ask title").c_str(), "%d %d %d %d", &x, &y, &w, &h);
    EXPECT_EQ(w, 460);
    EXPECT_EQ(h, 350);
    EXPECT_TRUE(desktop.Screenshot(files.file("ask.png"), x, y, w, h));
    EXPECT_GT(desktop.Colours(x, y, w, h).size(), 3u);
    // The first button has the focus: Overwrite.
    Keys("^Ask title$", "xdotool key Return");
    ASSERT_TRUE(Eventually([&]() { return Answers("resultResumeDialog").size() == 1; })) << tray->Output();
    EXPECT_EQ(Field(Answers("resultResumeDialog")[0], "_transferId"), "TR1");
    EXPECT_EQ(Field(Answers("resultResumeDialog")[0], "_param"), "{\"isCheckAll\":false,\"type\":101}");
    // Terminate ends an open ask-resume dialog as a cancel.
    EXPECT_EQ(tray->Curl("/command", {"_action=openAskResumeDialog", "_param=" + param}), "true");
    ASSERT_TRUE(WaitForDialog("Ask title"));
    EXPECT_EQ(tray->Curl("/command", {"_action=terminate"}), "");
    ASSERT_NE(tray->WaitExit(15000), -1);
    // Counted without waiting, since the tray has already ended; the first answer is still in the
    // recorder.
    ASSERT_EQ(Answers("resultResumeDialog").size(), 2u);
    EXPECT_EQ(Field(Answers("resultResumeDialog")[1], "_param"), "{\"isCheckAll\":true,\"type\":5101}");
}

TEST(AskResumeText, SizesNamesDatesAndFilters)
{
    EXPECT_EQ(AskSizeText(0), L"0.00KB");
    // 1/1024 is 0.00098, which would round to 0.00, yet a file with content must not look empty.
    // 11/1024 is 0.0107 and stays at 0.01, so sizes are not simply rounded up.
    EXPECT_EQ(AskSizeText(1), L"0.01KB");
    EXPECT_EQ(AskSizeText(10), L"0.01KB");
    EXPECT_EQ(AskSizeText(11), L"0.01KB");
    // Cut to 32 bits, this size would be 5 bytes and show as 0.01KB.
    EXPECT_EQ(AskSizeText((1ll << 32) + 5), L"4.00GB");
    EXPECT_EQ(ShortenFileName(L"short.txt", 400, 100, 50), L"short.txt");
    // 40 characters at 10 px in a 200 px line with a 100 px label: keep 40*100/400-3-8 = -1 -> 0.
    const std::wstring longName = std::wstring(36, L'a') + L".txt";
    EXPECT_EQ(ShortenFileName(longName, 200, 100, 400), L"...aaaa.txt");
    // 100 characters at 10 px with 200 px of room: 100*200/1000 = 20 characters, less 3 dots and
    // the 8 of the tail, leaves 9 in front.
    EXPECT_EQ(ShortenFileName(std::wstring(96, L'b') + L".zip", 300, 100, 1000), L"bbbbbbbbb...bbbb.zip");
    // Never throws for tiny or absurd widths.
    EXPECT_EQ(ShortenFileName(L"x", 1, 1000, 5), L"...x");
    EXPECT_EQ(ShortenAutoName(L"name(1).txt", 4, 100, 90, 200), L"...name(1).txt");
    // 67 characters at 10 px, 200 px of room: 20 fit. The tail keeps four characters before the
    // (1) at position 60, 11 in all, so with the dots 6 remain in front.
    EXPECT_EQ(ShortenAutoName(std::wstring(60, L'n') + L"(1).txt", 60, 300, 100, 670), L"nnnnnn...nnnn(1).txt");
    const auto table = [](const std::wstring& key) -> std::wstring {
        if (key == L"ID_ASK_JANUARY")
            return L"January";
        if (key == L"ID_ASK_SUN")
            return L"Sun";
        if (key == L"ID_ASK_AM")
            return L"AM";
        if (key == L"ID_ASK_PM")
            return L"PM";
        // A key outside the table shows up as a question mark in the compared text.
        return L"?";
    };
    std::tm when{};
    // Years count from 1900 and months from 0, so this is 5 January 2020, a Sunday.
    when.tm_year = 120;
    when.tm_mon = 0;
    when.tm_mday = 5;
    when.tm_wday = 0;
    when.tm_hour = 21;
    when.tm_min = 7;
    when.tm_sec = 9;
    EXPECT_EQ(AskDateText(when, L"en", table), L"Sun, January 05, 2020, 21:07:09 PM");
    EXPECT_EQ(AskDateText(when, L"KR", table), L"2020-January-05 Sun, PM 21:07:09");
    // The two sides of noon: 11:59:59 is still AM and 12:00:00 is PM, with the hour left in
    // 24-hour form.
    when.tm_hour = 11;
    when.tm_min = 59;
    when.tm_sec = 59;
    EXPECT_EQ(AskDateText(when, L"en", table), L"Sun, January 05, 2020, 11:59:59 AM");
    when.tm_hour = 12;
    when.tm_min = 0;
    when.tm_sec = 0;
    EXPECT_EQ(AskDateText(when, L"en", table), L"Sun, January 05, 2020, 12:00:00 PM");
    // The label keeps the extension's case while the pattern is lowered.
    EXPECT_EQ(SaveAsFilter(L"report.Zip"), L"ZIP files (*.Zip)|*.zip|All files (*.*)|*.*");
    EXPECT_EQ(SaveAsFilter(L"README"), L"All files (*.*)|*.*");
    EXPECT_EQ(AskResumeAnswer(103, false, L"/home/u/new/a(1).txt"),
              L"{\"isCheckAll\":false,\"type\":103,\"fileFullPath\":\"/home/u/new/a(1).txt\","
              L"\"filePath\":\"/home/u/new\",\"newFileName\":\"a(1).txt\"}");
    // For this type the path is passed but left out of the answer.
    EXPECT_EQ(AskResumeAnswer(104, true, L"/x"), L"{\"isCheckAll\":true,\"type\":104}");
}

TEST(PickedFileJson, WalkAndFilter)
{
    EXPECT_EQ(BuildFileFilter(L"{\"Images\":[\"jpg\",\"png\"],\"Text\":[\"txt\"]}"), L"Images|*.jpg;*.png|Text|*.txt|");
    // A plain array has no label, so the text starts with the separator.
    EXPECT_EQ(BuildFileFilter(L"[\"jpg\",\"png\"]"), L"|*.jpg;*.png|");
    EXPECT_EQ(BuildFileFilter(L"{\"All\":5}"), L"All||");
    EXPECT_EQ(BuildFileFilter(L"nope"), L"");
    EXPECT_EQ(BuildFileFilter(L"7"), L"");
    // The toolkit's form drops the final separator only.
    EXPECT_EQ(ToolkitWildcard(L"Images|*.jpg;*.png|Text|*.txt|"), L"Images|*.jpg;*.png|Text|*.txt");
    EXPECT_EQ(ToolkitWildcard(L"|*.jpg;*.png|"), L"|*.jpg;*.png");
    // Only one of the two separators goes; the empty pattern after the label survives.
    EXPECT_EQ(ToolkitWildcard(L"All||"), L"All|");
    EXPECT_EQ(ToolkitWildcard(L""), L"");
    EXPECT_EQ(BasePathOf(L"/docs"), L"");
    EXPECT_EQ(BasePathOf(L"/home/u/docs/"), L"/home/u");

    testutil::TempDir dir;
    // The document's allocator owns the memory of both arrays below, so it has to outlive them.
    WDocument document;
    WValue entries(rapidjson::kArrayType);
    // An empty folder is its own entry; a single file has no root name.
    EXPECT_TRUE(GetJsonDirPath(entries, document.GetAllocator(), Utf8ToWide(dir.path())));
    EXPECT_EQ(JsonText(entries), Utf8ToWide("[{\"basePath\":\"" + dir.path() + "\",\"filePath\":\"" + dir.path() +
                                            "\",\"fileSize\":0,\"rootName\":\"\",\"isFile\":false}]"));
    // Only special files, links and non-empty folders: no entry, true.
    testutil::Shell("mkdir -p " + dir.file("t/deep") + " && mkfifo " + dir.file("t/deep/fifo") + " && ln -s " +
                    dir.file("missing") + " " + dir.file("t/broken") + " && mkdir " + dir.file("other") + " && touch " +
                    dir.file("other/o") + " && ln -s " + dir.file("other") + " " + dir.file("t/link"));
    WValue none(rapidjson::kArrayType);
    // Following the link to other would have listed the file o, and deep gets no entry because the
    // fifo makes it non-empty.
    EXPECT_TRUE(GetJsonDirPath(none, document.GetAllocator(), Utf8ToWide(dir.file("t"))));
    EXPECT_EQ(JsonText(none), L"[]");
}

}  // namespace
