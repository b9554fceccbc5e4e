// The user's Markdown files on a real file system: which names open, what is refused and with
// which text, and that a save never leaves the document cut short or loses what the file was.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/markdown_files.hpp"
#include "kit/captured_log.hpp"
#include "kit/temp_dir.hpp"

namespace nerim::content::markdown_files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::read_file;

constexpr const char* NOT_MARKDOWN = "Not a Markdown file (expected .md or .markdown)";

// A refusal names the file as the page gave it and says why in words.
std::string missing(const fs::path& path) {
    return "Cannot open file \u201c" + path.string() + "\u201d: it does not exist";
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

ino_t inode_of(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_ino;
}

// Runs `body` in a child process and answers its exit status (-1 when it did not exit).
template <class Body>
int in_child(Body body) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Saves 10,000 bytes to `path` in a child process whose file-size limit is 4,096 bytes, so that
// the write fails part-way: 0 when the save answered the limit's error.
int save_past_the_file_size_limit(const fs::path& path) {
    return in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 2;
        const auto saved = write_markdown_file(path, std::string(10000, 'n'));
        return !saved && saved.error() == "Cannot save file \u201c" + path.string() + "\u201d: file too large" ? 0 : 1;
    });
}

class MarkdownFilesTest : public ::testing::Test {
protected:
    testkit::TempDir temp;
    fs::path dir() const { return temp.path(); }
    fs::path at(const char* name) const { return temp.path() / name; }
};

TEST(MarkdownExtension, IsTheLastExtensionOfTheLastComponentInAnyCase) {
    const struct {
        const char* path;
        bool markdown;
    } cases[] = {
        {"notes.md", true},
        {"NOTES.MD", true},
        {"Read Me.Markdown", true},
        {"a.mkd", true},
        {"a.mdwn", true},
        {"a.mdown", true},
        {"a.MdText", true},
        {"/home/u/dir.d/x.md", true},
        {"C:\\docs\\x.md", true},
        {"dir/x.md/", true},
        {"x.md.bak", false},
        {".md", false},
        {"dir/.markdown", false},
        {"x.txt", false},
        {"x", false},
        {"x.", false},
        {"notes.md/..", false},
        {"", false},
        {"x.mdx", false},
        {"x.m d", false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_markdown_extension(c.path), c.markdown) << c.path;
}

TEST_F(MarkdownFilesTest, ReadsTheWholeFileWithItsNameAsThePageGaveIt) {
    write_file(at("notes.md"), "# Notes\n\nsome *text*\n");
    const std::string path = (dir() / "." / "notes.md").string();
    const auto file = read_markdown_file(path);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(nlohmann::ordered_json(*file).dump(),
              nlohmann::ordered_json({{"path", path},
                                      {"file_name", "notes.md"},
                                      {"content", "# Notes\n\nsome *text*\n"},
                                      {"backups", nlohmann::ordered_json::array()}})
                  .dump());
}

// Every refusal with its own text, and the first failing check decides: a wrong extension is
// named even for a file that does not exist, a Markdown name that is not a regular file is "Not a
// file" wherever its links lead, and nothing is created on the way.
TEST_F(MarkdownFilesTest, RefusesWithTheTextOfTheFirstFailingCheck) {
    fs::create_directory(at("d.md"));
    ASSERT_EQ(::mkfifo(at("p.md").c_str(), 0600), 0);
    write_file(at(".bashrc"), "export SECRET=1\n");
    write_file(at("notes.txt"), "plain\n");
    fs::create_symlink(".bashrc", at("link.md"));
    fs::create_symlink("gone.md", at("dangling.md"));
    fs::create_symlink("/dev/zero", at("zero.md"));
    fs::create_symlink("d.md", at("to-dir.md"));
    const struct {
        const char* name;
        std::string refusal;
    } cases[] = {
        {"notes.txt", NOT_MARKDOWN},
        {"missing.txt", NOT_MARKDOWN},
        {"missing.md", missing(at("missing.md"))},
        {"d.md", "Not a file"},
        {"p.md", "Not a file"},           // a FIFO is never opened, so nothing stalls
        {"zero.md", "Not a file"},        // a device behind a Markdown name
        {"to-dir.md", "Not a file"},
        {"link.md", NOT_MARKDOWN},        // the name given is Markdown, the file it leads to is not
        {"dangling.md", missing(at("dangling.md"))},
    };
    const auto before = names_in(dir());
    for (const auto& c : cases) {
        const auto path = at(c.name).string();
        EXPECT_EQ(read_markdown_file(path).error(), c.refusal) << "reading " << c.name;
        EXPECT_EQ(write_markdown_file(path, "overwritten").error(), c.refusal) << "saving " << c.name;
    }
    EXPECT_EQ(names_in(dir()), before);
    EXPECT_EQ(read_file(at(".bashrc")), "export SECRET=1\n");
}

TEST_F(MarkdownFilesTest, RefusesBytesThatAreNotStrictUtf8) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a lone continuation byte", "a\x80z"},
        {"an overlong slash", "a\xC0\xAFz"},
        {"an overlong three-byte form", "a\xE0\x80\xAFz"},
        {"a surrogate", "a\xED\xA0\x80z"},
        {"a value above U+10FFFF", "a\xF4\x90\x80\x80z"},
        {"a lead byte that never starts a sequence", "a\xF5\x80\x80\x80z"},
        {"a sequence cut by the end of the file", "a\xE2\x82"},
        {"a Latin-1 e acute", "caf\xE9"},
    };
    for (const auto& c : cases) {
        write_file(at("bad.md"), c.bytes);
        EXPECT_EQ(read_markdown_file(at("bad.md")).error(), "File is not valid UTF-8 text") << c.what;
    }
    write_file(at("good.md"), "\xF0\x9F\x93\x9D \xE2\x82\xAC \xF4\x8F\xBF\xBF");
    EXPECT_TRUE(read_markdown_file(at("good.md")));
}

TEST_F(MarkdownFilesTest, AcceptsExactlyTheSizeLimitToOpenAndToSave) {
    const std::string limit(MARKDOWN_SIZE_LIMIT, 'x'), over(MARKDOWN_SIZE_LIMIT + 1, 'x');
    write_file(at("big.md"), limit);
    ASSERT_TRUE(read_markdown_file(at("big.md")));
    EXPECT_EQ(read_markdown_file(at("big.md"))->content.size(), MARKDOWN_SIZE_LIMIT);
    EXPECT_TRUE(write_markdown_file(at("big.md"), limit));

    write_file(at("big.md"), over);
    EXPECT_EQ(read_markdown_file(at("big.md")).error(), "File too large to open (5.0 MB; limit is 5 MB)");
    write_file(at("big.md"), "small");
    EXPECT_EQ(write_markdown_file(at("big.md"), over).error(), "Document too large to save (5.0 MB; limit is 5 MB)");
    EXPECT_EQ(read_file(at("big.md")), "small");
}

TEST_F(MarkdownFilesTest, KeepsByteOrderMarksAndLineEndingsByteForByte) {
    for (const std::string& text :
         {std::string("\xEF\xBB\xBF# Title\r\n\r\nline\r\n"), std::string("a\rb\n\r\nc"), std::string()}) {
        write_file(at("doc.md"), "old");
        ASSERT_TRUE(write_markdown_file(at("doc.md"), text));
        EXPECT_EQ(read_file(at("doc.md")), text);
        const auto read = read_markdown_file(at("doc.md"));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->content, text);
    }
    EXPECT_EQ(fs::file_size(at("doc.md")), 0u) << "an empty document leaves an empty file";
}

// The saved file is a new one in the old one's place: a reader that opened it before the save
// still reads the old text whole, the mode is kept, and no temporary file stays behind.
TEST_F(MarkdownFilesTest, ASaveReplacesTheFileKeepingItsMode) {
    write_file(at("notes.md"), "old text\n");
    fs::permissions(at("notes.md"), fs::perms(0640));
    const ino_t before = inode_of(at("notes.md"));
    const int reader = ::open(at("notes.md").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);

    ASSERT_TRUE(write_markdown_file(at("notes.md"), "new text\n"));
    EXPECT_EQ(read_file(at("notes.md")), "new text\n");
    EXPECT_NE(inode_of(at("notes.md")), before);
    EXPECT_EQ(fs::status(at("notes.md")).permissions(), fs::perms(0640));
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"notes.md"});
    char old[64] = {};
    EXPECT_EQ(::pread(reader, old, sizeof old, 0), 9);
    EXPECT_STREQ(old, "old text\n");
    ::close(reader);
}

TEST_F(MarkdownFilesTest, ALinkIsFollowedToItsTargetAndStaysALink) {
    fs::create_directory(at("real"));
    write_file(at("real") / "real.md", "real\n");
    fs::create_symlink("real/real.md", at("link.md"));
    ASSERT_EQ(read_markdown_file(at("link.md"))->content, "real\n");
    EXPECT_EQ(read_markdown_file(at("link.md"))->file_name, "link.md");

    ASSERT_TRUE(write_markdown_file(at("link.md"), "saved through the link\n"));
    EXPECT_TRUE(fs::is_symlink(at("link.md")));
    EXPECT_EQ(read_file(at("real") / "real.md"), "saved through the link\n");
    EXPECT_EQ(names_in(at("real")), std::vector<std::string>{"real.md"});
}

// A file with a second name must stay one file: it is written in place, and both names show
// the new text.
TEST_F(MarkdownFilesTest, AFileWithOtherHardLinksIsWrittenInPlace) {
    write_file(at("notes.md"), "a much longer old text that must not survive at the end\n");
    fs::create_hard_link(at("notes.md"), at("other-name.md"));
    const ino_t before = inode_of(at("notes.md"));
    ASSERT_TRUE(write_markdown_file(at("notes.md"), "short\n"));
    EXPECT_EQ(inode_of(at("notes.md")), before);
    EXPECT_EQ(read_file(at("other-name.md")), "short\n");
    EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"notes.md", "other-name.md"}));
}

// The copy an in-place save keeps of the old text takes the first backup name still free; a copy
// an earlier save left behind stays until the user removes it, and every read names each one.
TEST_F(MarkdownFilesTest, AReadNamesTheCopiesInterruptedSavesLeftAndASaveKeepsThem) {
    write_file(at("notes.md"), "old\n");
    fs::create_hard_link(at("notes.md"), at("other-name.md"));
    write_file(at("notes.md.nerim-backup"), "left by a save that was cut short\n");
    write_file(at("notes.md.nerim-backup-10"), "and another\n");
    for (const char* name : {"notes.md.nerim-backup-0", "notes.md.nerim-backup-02", "notes.md.nerim-backup-x",
                             "notes.md.nerim-backup2", "other-name.md.nerim-backup", "notes.md.nerim-backu"})
        write_file(at(name), "not a copy of notes.md\n");
    fs::create_directory(at("notes.md.nerim-backup-3"));
    fs::create_symlink("other-name.md", at("notes.md.nerim-backup-4"));

    const auto read = read_markdown_file(at("notes.md"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->backups, (std::vector<std::string>{"notes.md.nerim-backup", "notes.md.nerim-backup-10"}));

    const auto before = names_in(dir());
    ASSERT_TRUE(write_markdown_file(at("notes.md"), "new\n"));
    EXPECT_EQ(read_file(at("other-name.md")), "new\n");
    EXPECT_EQ(names_in(dir()), before) << "the save's own copy is gone, the earlier ones stay";
    EXPECT_EQ(read_file(at("notes.md.nerim-backup")), "left by a save that was cut short\n");
}

// An in-place write that fails part-way (here: the file-size limit of the process) puts the kept
// text back, so the document is as it was and no copy is left.
TEST_F(MarkdownFilesTest, AFailedInPlaceWritePutsTheOldTextBack) {
    const std::string original(3000, 'o');
    write_file(at("notes.md"), original);
    fs::create_hard_link(at("notes.md"), at("other-name.md"));
    EXPECT_EQ(save_past_the_file_size_limit(at("notes.md")), 0);
    EXPECT_EQ(read_file(at("other-name.md")), original);
    EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"notes.md", "other-name.md"}));
}

// Checked as an unprivileged user (the test runs as root on CI, where permissions don't bind):
// a read-only file is refused even though its directory would let a rename replace it, and a
// file in a directory that takes no new file is refused too: it could only be written in place,
// and no copy of its text could be kept beside it meanwhile.
TEST_F(MarkdownFilesTest, PermissionsOfAnUnprivilegedUserDecideHowASaveGoes) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() == 0 && !nobody) GTEST_SKIP() << "no unprivileged user to become";
    const uid_t uid = ::geteuid() == 0 ? nobody->pw_uid : ::geteuid();
    const gid_t gid = ::geteuid() == 0 ? nobody->pw_gid : ::getegid();
    fs::create_directory(at("open"));
    fs::create_directory(at("closed"));
    write_file(at("open") / "read-only.md", "keep me\n");
    write_file(at("closed") / "notes.md", "old\n");
    for (const auto& path : {at("open"), at("open") / "read-only.md", at("closed") / "notes.md"})
        ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
    fs::permissions(dir(), fs::perms(0755));
    fs::permissions(at("open"), fs::perms(0700));
    fs::permissions(at("open") / "read-only.md", fs::perms(0444));
    fs::permissions(at("closed"), fs::perms(0555));
    fs::permissions(at("closed") / "notes.md", fs::perms(0644));
    const ino_t before = inode_of(at("closed") / "notes.md");

    std::string refusal;
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const int status = in_child([&] {
        if (::geteuid() == 0 && (::setgid(gid) != 0 || ::setuid(uid) != 0)) return 2;
        const auto refused = write_markdown_file(at("open") / "read-only.md", "lost\n");
        const std::string text = refused ? "saved" : refused.error();
        if (::write(pipe_ends[1], text.data(), text.size()) < 0) return 3;
        const auto in_place = write_markdown_file(at("closed") / "notes.md", "new\n");
        const std::string second = in_place ? "saved" : in_place.error();
        if (::write(pipe_ends[1], ("|" + second).data(), second.size() + 1) < 0) return 3;
        return 0;
    });
    ::close(pipe_ends[1]);
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) refusal.append(buffer, n);
    ::close(pipe_ends[0]);
    fs::permissions(at("closed"), fs::perms(0755));

    EXPECT_EQ(status, 0);
    EXPECT_EQ(refusal,
              "Cannot save file \u201c" + (at("open") / "read-only.md").string() + "\u201d: permission denied|" +
                  "Cannot save file \u201c" + (at("closed") / "notes.md").string() +
                  "\u201d: no copy of its text could be kept beside it for the time of the save (permission denied)");
    EXPECT_EQ(read_file(at("open") / "read-only.md"), "keep me\n");
    EXPECT_EQ(names_in(at("open")), std::vector<std::string>{"read-only.md"});
    EXPECT_EQ(read_file(at("closed") / "notes.md"), "old\n");
    EXPECT_EQ(names_in(at("closed")), std::vector<std::string>{"notes.md"});
    EXPECT_EQ(inode_of(at("closed") / "notes.md"), before);
}

// A write that fails part-way (here: the file-size limit of the process) leaves the document as
// it was, whole, and removes the temporary file.
TEST_F(MarkdownFilesTest, AFailedWriteLeavesTheOriginalWhole) {
    const std::string original(3000, 'o');
    write_file(at("notes.md"), original);
    EXPECT_EQ(save_past_the_file_size_limit(at("notes.md")), 0);
    EXPECT_EQ(read_file(at("notes.md")), original);
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"notes.md"});
}

// A child saves two documents in turn as fast as it can and is killed at a random moment: the
// file is always one of the two, whole. Temporary files of a killed save may stay until the next
// save takes them away; the document never suffers.
TEST_F(MarkdownFilesTest, AProcessKilledWhileSavingLeavesTheOldOrTheNewDocument) {
    const std::string first(200000, 'a'), second(150000, 'b');
    write_file(at("notes.md"), first);
    std::mt19937 random(7);
    for (int round = 0; round < 10; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) (void)write_markdown_file(at("notes.md"), i % 2 ? first : second);
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(5'000, 60'000)(random));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::string on_disk = read_file(at("notes.md"));
        EXPECT_TRUE(on_disk == first || on_disk == second) << "round " << round << ": " << on_disk.size() << " bytes";
    }
}

// What killed saves left behind goes with the next save of the same document, and only that:
// the document's own temporaries, regular files of this user, at least a minute old.
TEST_F(MarkdownFilesTest, ASaveRemovesStaleTemporariesOfItsDocumentOnly) {
    write_file(at("notes.md"), "old\n");
    write_file(at("other.md"), "other\n");
    auto age = [&](const char* name, std::chrono::seconds by) {
        const auto when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - by);
        const timespec times[2] = {{when, 0}, {when, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, at(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
    };
    auto left = [&](const char* name, std::chrono::seconds by) {
        write_file(at(name), "partial");
        age(name, by);
    };
    left(".notes.md.nerim-a1B2c3", 2min);    // stale: goes
    left(".notes.md.nerim-Zz9900", 61s);     // stale: goes
    left(".notes.md.nerim-fresh1", 10s);     // a save under way may still write it
    left(".notes.md.nerim-abc", 2min);       // not the pattern
    left(".notes.md.nerim-abc-12", 2min);    // not the pattern
    left(".other.md.nerim-a1B2c3", 2min);    // another document's
    left("notes.md.nerim-a1B2c3", 2min);     // not hidden: not ours
    fs::create_directory(at(".notes.md.nerim-dir123"));
    age(".notes.md.nerim-dir123", 2min);
    fs::create_symlink("other.md", at(".notes.md.nerim-lnk123"));
    age(".notes.md.nerim-lnk123", 2min);
    const passwd* nobody = ::getpwnam("nobody");
    const bool as_root = ::geteuid() == 0 && nobody;
    if (as_root) {
        left(".notes.md.nerim-theirs", 2min);
        ASSERT_EQ(::chown(at(".notes.md.nerim-theirs").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }

    ASSERT_TRUE(write_markdown_file(at("notes.md"), "new\n"));

    std::vector<std::string> expected{".notes.md.nerim-abc",
                                      ".notes.md.nerim-abc-12",
                                      ".notes.md.nerim-dir123",
                                      ".notes.md.nerim-fresh1",
                                      ".notes.md.nerim-lnk123",
                                      ".other.md.nerim-a1B2c3",
                                      "notes.md",
                                      "notes.md.nerim-a1B2c3",
                                      "other.md"};
    if (as_root) expected.insert(expected.begin() + 5, ".notes.md.nerim-theirs");
    EXPECT_EQ(names_in(dir()), expected);
    EXPECT_EQ(read_file(at("notes.md")), "new\n");
    EXPECT_EQ(read_file(at("other.md")), "other\n");
}

// A document's pictures: files of an image format inside its folder, links followed; every
// other path is refused with its own text, so that a document reaches no other local file.
TEST_F(MarkdownFilesTest, ImagesAreReadFromInsideTheDocumentsFolderOnly) {
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    fs::create_directories(at("docs") / "img");
    fs::create_directory(at("docs") / "dir.png");
    write_file(at("docs") / "notes.md", "# Notes\n");
    write_file(at("docs") / "img" / "pic.png", png);
    write_file(at("docs") / "photo.JPG", "\xFF\xD8\xFF\xE0jfif");
    write_file(at("docs") / "anim.gif", "GIF89a...");
    write_file(at("docs") / "w.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16));
    write_file(at("docs") / "d.svg", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    write_file(at("docs") / "fake.png", "export SECRET=1\n");
    write_file(at("docs") / "text.svg", "just text");
    write_file(at("docs") / "big.png", png + std::string(MARKDOWN_SIZE_LIMIT, 'x'));
    write_file(at("docs") / "png.txt", png);
    write_file(at("outside.png"), png);
    fs::create_directory(at("docs-private"));
    write_file(at("docs-private") / "secret.png", png);
    ASSERT_EQ(::mkfifo((at("docs") / "fifo.png").c_str(), 0600), 0);
    fs::create_symlink("../outside.png", at("docs") / "out.png");
    fs::create_symlink("img/pic.png", at("docs") / "in.png");
    fs::create_symlink("png.txt", at("docs") / "named.png");
    const std::string document = (at("docs") / "notes.md").string();
    constexpr const char* outside = "Only images in the document\u2019s folder are shown";
    constexpr const char* not_image = "Not an image (expected PNG, JPEG, GIF, WebP or SVG)";
    const struct {
        const char* source;
        std::string answer;  // a data URL's start, or the refusal
    } cases[] = {
        {"img/pic.png", "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg=="},
        {"img/../img/pic.png", "data:image/png;base64,"},
        {"../docs/img/pic.png", "data:image/png;base64,"},
        {"in.png", "data:image/png;base64,"},
        {"photo.JPG", "data:image/jpeg;base64,"},
        {"anim.gif", "data:image/gif;base64,"},
        {"w.webp", "data:image/webp;base64,"},
        {"d.svg", "data:image/svg+xml;base64,"},
        {"../outside.png", outside},
        {"../docs-private/secret.png", outside},
        {"out.png", outside},
        {"/etc/passwd", outside},
        {"", outside},
        {"notes.md", not_image},
        {"png.txt", not_image},
        {"named.png", not_image},
        {"fake.png", not_image},
        {"text.svg", not_image},
        {"dir.png", "Not a file"},
        {"fifo.png", "Not a file"},
        {"big.png", "File too large to open (5.0 MB; limit is 5 MB)"},
        {"missing.png", "Cannot open image \u201cmissing.png\u201d: it does not exist"},
    };
    for (const auto& c : cases) {
        const auto read = read_markdown_image(document, c.source);
        const std::string answer = read ? *read : read.error();
        if (c.answer.starts_with("data:")) EXPECT_TRUE(answer.starts_with(c.answer)) << c.source << ": " << answer;
        else EXPECT_EQ(answer, c.answer) << c.source;
    }
    EXPECT_EQ(read_markdown_image((at("docs") / "notes.txt").string(), "img/pic.png").error(), NOT_MARKDOWN);
}

TEST_F(MarkdownFilesTest, LogsEachOpeningAndSaving) {
    auto& log = testkit::CapturedLog::get();
    log.take();
    write_file(at("notes.md"), "x");
    (void)read_markdown_file(at("notes.md"));
    (void)write_markdown_file(at("missing.txt"), "y");
    EXPECT_EQ(log.take(" nerim::content::markdown:"),
              (std::vector<std::string>{
                  "INFO nerim::content::markdown: Opening markdown file: " + at("notes.md").string(),
                  "INFO nerim::content::markdown: Saving markdown file: " + at("missing.txt").string()}));
}

}  // namespace
}  // namespace nerim::content::markdown_files
