// Depth-first walk of a folder tree for the file-handle module: every regular file
// and every empty folder below the root, in directory order, a sub-folder's contents
// right after the sub-folder; links are followed to judge an entry but linked folders
// are not entered. Folders that cannot be listed and entries that vanish or cannot be
// examined are passed over. One descriptor is open at a time and nothing recurses, so
// deep trees need neither descriptors nor stack.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class CFileTreeWalker {
public:
    struct Item {
        const std::string& folder;  // the folder holding the entry, as joined (Join)
        const std::string& parent;  // the entry's path without its last component
        const std::string& name;    // the entry's own name
        bool isFile;                // false: an empty folder
        uint64_t size;              // bytes of a file, 0 for a folder
    };
    // Whether a file or empty folder of that name is wanted; files that are not are
    // never examined further.
    using Want = std::function<bool(std::string_view name)>;
    using Emit = std::function<void(const Item& item)>;
    // Asked before each entry; true ends the walk.
    using Stop = std::function<bool()>;

    enum Result {
        UNREADABLE,  // the root cannot be listed
        EMPTY,       // the root has no entries
        WALKED,
        STOPPED,
    };

    CFileTreeWalker(Want want, Emit emit, Stop stop);
    // root: a folder path as given; entry paths are joined to it with one "/", none
    // added where it already ends with one.
    Result Walk(const std::string& root);

    // The folder and a name with one "/" between them, none added where the folder
    // ends with one; the name alone for an empty folder text.
    static std::string Join(const std::string& folder, const std::string& name);
    // The path without its last component (trailing "/" ignored); "/" for a name in
    // the root folder, empty for a bare name.
    static std::string ParentOf(const std::string& path);
    // The last component (trailing "/" ignored).
    static std::string NameOf(const std::string& path);

private:
    Want m_want;
    Emit m_emit;
    Stop m_stop;
};
