#include "app/compose/attachments.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "core/ascii.h"
#include "core/unicode.h"

namespace ovelta_lib::compose {

namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

// Files that can run code or show active content when opened.
constexpr std::array<std::string_view, 129> kRiskyExtensions = {
    "exe",      "com",        "scr",         "pif",        "cpl",         "msi",      "msp",        "mst",
    "msu",      "msc",        "bat",         "cmd",        "vb",          "vbs",      "vbe",        "js",
    "jse",      "wsf",        "wsh",         "ws",         "wsc",         "ps1",      "ps1xml",     "ps2",
    "psc1",     "psd1",       "psm1",        "hta",        "reg",         "lnk",      "url",        "scf",
    "inf",      "ins",        "isp",         "jar",        "jnlp",        "gadget",   "application", "appref-ms",
    "xbap",     "xll",        "chm",         "hlp",        "dll",         "sys",      "drv",        "ocx",
    "vhd",      "vhdx",       "appx",        "appxbundle", "msix",        "msixbundle", "diagcab",  "library-ms",
    "settingcontent-ms", "website", "webpnp", "theme",    "mde",         "mda",      "adp",        "ade",
    "bas",      "shb",        "shs",         "sct",        "grp",         "app",      "command",    "tool",
    "terminal", "workflow",   "action",      "scpt",       "scptd",       "applescript", "pkg",     "mpkg",
    "dmg",      "iso",        "img",         "sh",         "bash",        "zsh",      "csh",        "ksh",
    "fish",     "pl",         "py",          "pyc",        "pyw",         "rb",       "php",        "run",
    "bin",      "dylib",      "so",          "kext",       "plugin",      "prefpane", "webloc",     "inetloc",
    "fileloc",  "deb",        "rpm",         "appimage",   "apk",         "html",     "htm",        "xhtml",
    "shtml",    "mht",        "mhtml",       "svg",        "xml",         "xsl",      "docm",       "dotm",
    "xlsm",     "xltm",       "xlam",        "pptm",       "potm",        "ppam",     "ppsm",       "sldm",
    "desktop",
};

constexpr std::array<std::string_view, 11> kRiskyMimeTypes = {
    "text/html",
    "image/svg+xml",
    "application/x-sh",
    "application/x-shellscript",
    "application/x-dosexec",
    "application/x-msdownload",
    "application/x-executable",
    "application/java-archive",
    "application/x-msdos-program",
    "application/x-apple-diskimage",
    "application/vnd.microsoft.portable-executable",
};

// What the desktop's opener may run or render actively, as content types of
// the shared MIME database; their subtypes count too (scripts are subtypes of
// x-executable, SVG and XHTML of xml).
constexpr std::array<const char*, 6> kRiskyContentTypes = {
    "application/x-executable", "application/x-sharedlib", "application/x-desktop",
    "text/html",                "application/xml",         "text/xml",
};

// The desktop guesses from this many first bytes of a file.
constexpr size_t kSniffBytes = 4096;

std::string_view trim_white(std::string_view s) {
    // White space of any script, as the names may be written in any.
    return pevo_core::unicode::trim_white_space(s);
}

CommandError io_error(int e) { return command_error_from_io(std::error_code(e, std::system_category())); }

}  // namespace

std::string mime_type_for_name(std::string_view file_name) {
    if (file_name == "..") return std::string(kOctetStream);
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(kOctetStream);
    std::string_view ext = file_name.substr(dot + 1);
    if (ext.empty() || !pevo_core::unicode::is_valid_utf8(ext)) return std::string(kOctetStream);
    // The desktop's shared MIME database, asked by name only, with the
    // extension lower-cased so that "PDF" and "pdf" find the same type.
    std::string probe = "x." + pevo_core::ascii::lower(ext);
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(probe.c_str(), nullptr, 0, &uncertain);
    std::string out(kOctetStream);
    if (type) {
        gchar* mime = g_content_type_get_mime_type(type);
        if (mime && *mime && std::string_view(mime) != "application/x-zerosize") out = mime;
        g_free(mime);
        g_free(type);
    }
    return out;
}

nlohmann::ordered_json picked_attachment_row(const std::filesystem::path& path, uint64_t size) {
    std::filesystem::path last = path.filename();
    std::string name = last.empty() || last == ".." || last == "." ? std::string("file") : last.string();
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    row["filename"] = pevo_core::unicode::to_valid_utf8(name);
    row["mimeType"] = mime_type_for_name(name);
    row["size"] = size;
    row["path"] = pevo_core::unicode::to_valid_utf8(path.string());
    return row;
}

bool is_risky_attachment(std::string_view cleaned_name, std::string_view mime_type) {
    std::string name = pevo_core::ascii::lower(cleaned_name);
    size_t pos = name.find('.');
    while (pos != std::string::npos) {
        size_t next = name.find('.', pos + 1);
        std::string_view piece =
            std::string_view(name).substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
        piece = trim_white(piece);
        for (auto risky : kRiskyExtensions)
            if (piece == risky) return true;
        pos = next;
    }
    std::string type = pevo_core::ascii::lower(trim_white(mime_type));
    for (auto risky : kRiskyMimeTypes)
        if (type == risky) return true;
    return false;
}

namespace {

bool risky_content_type(const gchar* type) {
    if (!type) return false;
    bool risky = false;
    for (const char* t : kRiskyContentTypes) risky = risky || g_content_type_is_a(type, t);
    for (auto t : kRiskyMimeTypes) risky = risky || g_content_type_is_mime_type(type, std::string(t).c_str());
    return risky;
}

bool risky_guess(const char* name, std::string_view head) {
    gboolean uncertain = FALSE;
    gchar* type =
        g_content_type_guess(name, reinterpret_cast<const guchar*>(head.data()), head.size(), &uncertain);
    bool risky = risky_content_type(type);
    g_free(type);
    return risky;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && pevo_core::ascii::iequals(s.substr(0, prefix.size()), prefix);
}

// The first bytes that make a file an executable, a script, a desktop entry
// or markup, whatever its name: other openers and tools than the desktop's
// look at these, and the desktop itself keeps a name's type over them.
bool risky_signature(std::string_view head) {
    if (head.starts_with("#!") || head.starts_with("\x7f" "ELF") || head.starts_with("MZ")) return true;
    // Markup may follow a byte-order mark (UTF-8, UTF-16 of either order)
    // and blank space; UTF-16 text is looked at through its ASCII bytes.
    std::string text;
    std::string_view rest = head;
    size_t step = 1, offset = 0;
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    else if (rest.starts_with("\xFF\xFE")) rest.remove_prefix(2), step = 2;
    else if (rest.starts_with("\xFE\xFF")) rest.remove_prefix(2), step = 2, offset = 1;
    for (size_t i = offset; i < rest.size(); i += step) text.push_back(rest[i]);
    std::string_view t = text;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\r' || t.front() == '\n' ||
                          t.front() == '\f' || t.front() == '\v'))
        t.remove_prefix(1);
    if (t.starts_with("[Desktop Entry]")) return true;
    for (std::string_view start :
         {"<!doctype html", "<html", "<head", "<body", "<script", "<iframe", "<title", "<svg", "<?xml"})
        if (starts_with_ci(t, start)) return true;
    return false;
}

}  // namespace

bool opens_as_risky(std::string_view cleaned_name, std::string_view content) {
    std::string name(cleaned_name);
    std::string_view head = content.substr(0, std::min(content.size(), kSniffBytes));
    // The name's guess alone is not enough: the desktop keeps a name's type
    // over the bytes, and the bytes are what another program may act on.
    return risky_guess(name.c_str(), head) || risky_guess(nullptr, head) || risky_signature(head);
}

CommandResult<std::filesystem::path> private_attachment_folder(std::string_view runtime_dir,
                                                               const std::filesystem::path& temp_dir) {
    // A folder in the shared temporary folder with a fixed name could have
    // been made first by another user, who would then read or replace what
    // we write: the folder is this user's own, and checked to be.
    // The base directory rules ignore a relative runtime folder, and one that
    // does not exist is no folder to write in: both mean the temporary folder.
    std::error_code ec;
    bool use_runtime = !runtime_dir.empty() && std::filesystem::path(runtime_dir).is_absolute() &&
                       std::filesystem::is_directory(runtime_dir, ec);
    std::filesystem::path folder =
        use_runtime ? std::filesystem::path(runtime_dir) / "ovelta-attachments"
                    : temp_dir / ("ovelta-attachments-" + std::to_string(::geteuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return pevo_core::fail(io_error(errno));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return pevo_core::fail(io_error(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return command_fail("io", "The folder for opened attachments, " + folder.string() +
                                      ", is not a private folder of this user");
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return pevo_core::fail(io_error(errno));
    return folder;
}

CommandResult<std::filesystem::path> private_attachment_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    return private_attachment_folder(runtime ? runtime : "", temp);
}

}  // namespace ovelta_lib::compose
