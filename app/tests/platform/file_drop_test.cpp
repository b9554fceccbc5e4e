// The paths of a dropped text/uri-list: local files only, in order, decoded.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_drop.hpp"

namespace nerim::platform {
namespace {

// Cases compare the whole vector, so a path that is missing, extra, out of order or still encoded
// fails. A refused line is skipped and does not end the list: after two foreign hosts and a web
// address, the last line still gives /b.md.
TEST(PathsFromUriList, KeepsTheLocalFilesInOrderDecoded) {
    const struct {
        const char* what;
        // This is a std::string and not a C string because one case ends in a NUL. Its length is
        // given as 15: 12 characters of address, CR, LF and the NUL, which a const char* would
        // lose.
        std::string list;
        std::vector<std::string> paths;
    } cases[] = {
        {"three files, CR LF",
         "file:///home/u/a.md\r\nfile:///home/u/b.txt\r\nfile:///home/u/c.md\r\n",
         {"/home/u/a.md", "/home/u/b.txt", "/home/u/c.md"}},
        {"LF, no final break", "file:///a.md\nfile:///b.md", {"/a.md", "/b.md"}},
        {"percent-encoded names",
         "file:///home/u/Read%20Me.md\r\nfile:///t/%C3%A9t%C3%A9.md\r\n",
         {"/home/u/Read Me.md", "/t/\xC3\xA9t\xC3\xA9.md"}},
        {"localhost and the short form", "FILE://LocalHost/x.md\r\nfile:/y.md\r\n", {"/x.md", "/y.md"}},
        {"comments and blank lines", "# from a file manager\r\n\r\nfile:///a.md\r\n", {"/a.md"}},
        {"web addresses and other hosts left out",
         "https://site.test/a.md\r\nfile://server/share/a.md\r\nfile://localhost.evil/a.md\r\nfile:///b.md\r\n",
         {"/b.md"}},
        {"relative forms left out", "file:a.md\r\nnotes.md\r\nfile://\r\n", {}},
        {"a NUL or a broken escape left out",
         "file:///a%00.md\r\nfile:///b%2.md\r\nfile:///c%zz.md\r\nfile:///d.md%\r\n",
         {}},
        {"query and fragment cut", "file:///a.md#top\r\n", {"/a.md"}},
        {"a trailing NUL of the selection", std::string("file:///a.md\r\n\0", 15), {"/a.md"}},
        {"nothing", "", {}},
    };
    // The label is printed on failure, since lists differ only in small details.
    for (const auto& c : cases) EXPECT_EQ(paths_from_uri_list(c.list), c.paths) << c.what;
}

}  // namespace
}  // namespace nerim::platform
