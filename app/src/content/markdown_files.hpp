// The user's Markdown files: read one whole as UTF-8 text, or replace the contents of an
// existing one, and read the pictures a document shows from beside it. Only Markdown names (also
// after following links), only regular files, at most 5 MiB; every refusal is a short text the
// page shows as it is, naming the file and the reason in words.
//
// A save never leaves the document cut short: the new text goes to a temporary file beside the
// target, which is synced and renamed over it. Where a rename would lose something of the file
// (another owner, other hard links, a group that cannot be kept) the file is written in place
// instead, and only once a complete copy of its old text is on disk beside it
// ("notes.md.nerim-backup", user-only); the copy goes when the new text is on disk. A save cut
// short leaves that copy behind, and the next read of the document names it. A document whose
// folder takes no such copy is not written in place at all. Temporaries that killed saves left
// behind are removed by the document's next save.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nerim::content::markdown_files {

// A document of exactly this size is accepted, to open and to save.
inline constexpr std::size_t MARKDOWN_SIZE_LIMIT = 0x500000;

// The extension of the last path component ("/" and "\" both separate, trailing separators
// ignored) is md, mkd, mdwn, mdown, mdtext or markdown in any ASCII case. A name whose only dot
// leads (".md") has no extension.
bool has_markdown_extension(std::string_view path);

struct MarkdownFile {
    std::string path;       // as the page passed it
    std::string file_name;  // its last component, or "document.md" when it has none
    std::string content;    // the whole file, valid UTF-8, a byte-order mark kept
    // The names of the copies of earlier text that interrupted saves left beside the file.
    std::vector<std::string> backups;
};

// {"path","file_name","content","backups"}, in that order.
void to_json(nlohmann::ordered_json& out, const MarkdownFile& file);

// Logs "Opening markdown file: {path}" and reads the file. The descriptor is opened without
// blocking and checked again once open, so a FIFO or a device never stalls the read, and no more
// than the limit and one byte is read.
std::expected<MarkdownFile, std::string> read_markdown_file(const std::string& path);

// Logs "Saving markdown file: {path}" and replaces the contents of an existing file; nothing is
// ever created. A link is followed: its target is replaced and the link stays a link.
std::expected<void, std::string> write_markdown_file(const std::string& path, const std::string& content);

// A picture the document at `document` refers to by the relative path `source` (already
// percent-decoded), as a data URL. Only a file inside the document's folder once every link is
// followed, named and made as a PNG, JPEG, GIF, WebP or SVG image, regular and within the size
// limit: no other local file is reachable through a document.
std::expected<std::string, std::string> read_markdown_image(const std::string& document, const std::string& source);

}  // namespace nerim::content::markdown_files
