// The rules of compose windows and attachments that need no server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/compose/attachments.h"
#include "app/compose/compose_windows.h"

using namespace ovelta_lib::compose;
namespace fs = std::filesystem;

TEST(ComposeIds, LabelsAndIds) {
    EXPECT_TRUE(is_compose_id(std::string(64, 'a')));
    EXPECT_TRUE(is_compose_id("Ab-9_z"));
    for (std::string bad : {std::string(), std::string(65, 'a'), std::string("a.b"), std::string("a b"),
                            std::string("a/b"), std::string("é")})
        EXPECT_FALSE(is_compose_id(bad)) << bad;

    EXPECT_EQ(caller_compose_id("compose-x1").value(), "x1");
    for (const char* label : {"main", "compose-", "compose-a.b", "print-ab", "xcompose-a"}) {
        auto r = caller_compose_id(label);
        ASSERT_FALSE(r) << label;
        EXPECT_EQ(r.error().message, "Only a message window can do this");
    }
    EXPECT_TRUE(require_main_window("main"));
    EXPECT_EQ(require_main_window("mainx").error().message, "Only the main window can do this");
}

TEST(ComposeTitles, Cleaning) {
    EXPECT_EQ(clean_window_title(" \t\x01\n "), "Ostrel Mail");
    EXPECT_EQ(clean_window_title(""), "Ostrel Mail");
    EXPECT_EQ(clean_window_title("  one\ttwo\n\nthree  "), "one two three");
    EXPECT_EQ(clean_window_title("a\xC2\x85" "b"), "a b");  // U+0085
    EXPECT_EQ(clean_window_title("a\xE3\x80\x80" "b"), "a b");  // U+3000
    EXPECT_EQ(clean_window_title(std::string(150, 'x')), std::string(100, 'x'));
    // A cut just after a space keeps that space.
    EXPECT_EQ(clean_window_title(std::string(99, 'x') + " yz"), std::string(99, 'x') + " ");
    // Characters count, not bytes: 100 Arabic letters of 2 bytes each.
    std::string arabic;
    for (int i = 0; i < 120; ++i) arabic += "\xD8\xB3";
    EXPECT_EQ(clean_window_title(arabic).size(), 200u);
}

TEST(ComposePlacement, Cascade) {
    EXPECT_EQ(cascade_position(0), std::nullopt);
    EXPECT_EQ(cascade_position(1), std::make_optional(std::make_pair(148, 108)));
    EXPECT_EQ(cascade_position(10), std::make_optional(std::make_pair(400, 360)));
    EXPECT_EQ(cascade_position(25), std::make_optional(std::make_pair(400, 360)));
}

TEST(RiskyAttachments, NamesAndTypes) {
    struct Case {
        const char* name;
        const char* type;
        bool risky;
    };
    const Case cases[] = {
        {"report.pdf", "application/pdf", false},
        {"Report.PDF.EXE", "application/pdf", true},
        {"setup.exe.txt", "text/plain", true},
        {"archive.tar.gz", "application/gzip", false},
        {"index.html", "application/octet-stream", true},
        {"page", "TEXT/HTML", true},
        {"photo.jpg", "  image/svg+xml ", true},
        {"notes. exe", "text/plain", true},
        {"readme", "text/plain", false},
        {"exe", "text/plain", false},  // the part before the first dot is not an extension
        {"a.settingcontent-ms", "x/y", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_risky_attachment(c.name, c.type), c.risky) << c.name;
}

TEST(PickedRows, MimeTypesAndNames) {
    EXPECT_EQ(mime_type_for_name("a.pdf"), "application/pdf");
    EXPECT_EQ(mime_type_for_name("A.PDF"), "application/pdf");
    EXPECT_EQ(mime_type_for_name("x.tar.png"), "image/png");
    for (const char* none : {".bashrc", "Makefile", "ends.", ".."})
        EXPECT_EQ(mime_type_for_name(none), "application/octet-stream") << none;
    EXPECT_EQ(mime_type_for_name("x.nosuchextension"), "application/octet-stream");

    auto row = picked_attachment_row("/home/u/Doc.PDF", 42);
    EXPECT_EQ(row.dump(), R"({"filename":"Doc.PDF","mimeType":"application/pdf","size":42,"path":"/home/u/Doc.PDF"})");
    EXPECT_EQ(picked_attachment_row("/", 0)["filename"], "file");
    EXPECT_EQ(picked_attachment_row("/a/\xFF.txt", 0)["filename"], "\xEF\xBF\xBD.txt");
}

TEST(OpenedAttachmentFolder, PrivateToThisUser) {
    char tmpl[] = "/tmp/ostrel-attfolder-XXXXXX";
    fs::path root = mkdtemp(tmpl);
    // A runtime folder that is missing or relative is no place to write:
    // the temporary folder takes its place.
    fs::path by_uid = root / ("ovelta-attachments-" + std::to_string(::geteuid()));
    for (std::string unusable : {(root / "run").string(), std::string("run")}) {
        auto fallback = private_attachment_folder(unusable, root);
        ASSERT_TRUE(fallback) << unusable << ": " << fallback.error().message;
        EXPECT_EQ(*fallback, by_uid) << unusable;
    }
    fs::remove(by_uid);
    // Made 0700 under the runtime folder when one is set.
    fs::create_directory(root / "run");
    auto made = private_attachment_folder((root / "run").string(), root);
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, root / "run" / "ovelta-attachments");
    struct stat st {};
    ASSERT_EQ(::lstat(made->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Without one, a name with the user id under the temporary folder; an
    // existing folder of ours with open permissions is closed again.
    fs::create_directory(by_uid);
    ::chmod(by_uid.c_str(), 0777);
    made = private_attachment_folder("", root);
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, by_uid);
    ASSERT_EQ(::lstat(by_uid.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link someone left in its place, or a plain file, is refused.
    fs::remove(by_uid);
    fs::create_directory(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", by_uid);
    made = private_attachment_folder("", root);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code, "io");
    fs::remove(by_uid);
    std::ofstream(by_uid) << "x";
    EXPECT_FALSE(private_attachment_folder("", root));
    fs::remove_all(root);
}
