// Pictures for the editor: the type from the bytes, and what a picked path may be read as.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "app/files/pictures.h"

using namespace ovelta_lib;
namespace fs = std::filesystem;

namespace {

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
const std::string kJpeg = "\xFF\xD8\xFF\xE0rest";

class Pictures : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ostrel-pictures-XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path file(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return dir_ / name;
    }
    fs::path dir_;
};

}  // namespace

TEST(SniffImageType, TheTableFromTheTopThenTheSvgText) {
    struct Case {
        std::string bytes;
        std::optional<std::string> type;
    };
    const Case cases[] = {
        {kPng, "image/png"},
        {std::string("\x89PNG\r\n\x1a", 7), std::nullopt},  // one byte short of the signature
        {kJpeg, "image/jpeg"},
        {"\xFF\xD8\xFF", "image/jpeg"},
        {"GIF87a", "image/gif"},
        {"GIF89a...", "image/gif"},
        {"GIF88a", std::nullopt},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
        {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), std::nullopt},
        {"BM", "image/bmp"},
        {"<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
        {"\xEF\xBB\xBF\n\n  <svg/>", "image/svg+xml"},
        {"<?xml version='1.0'?>\n<svg/>", "image/svg+xml"},
        {"<!-- drawn -->\n<svg/>", "image/svg+xml"},
        {"<!DOCTYPE svg PUBLIC ''>\n<svg/>", "image/svg+xml"},
        {"<?xml version='1.0'?>\n<note/>", std::nullopt},
        {"<?xml version='1.0'?>" + std::string(4096, ' ') + "<svg/>", std::nullopt},  // beyond the probe
        {"<SVG/>", std::nullopt},
        {"<html><svg/></html>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pictures::sniff_image_type(c.bytes), c.type) << c.bytes;
}

TEST_F(Pictures, TheExtensionAdmitsTheBytesDecide) {
    struct Case {
        std::string name, bytes, code, type;
    };
    const Case cases[] = {
        {"x.png", kJpeg, "", "image/jpeg"},
        {"x.svg", kPng, "", "image/png"},
        {"photo.JPG", kJpeg, "", "image/jpeg"},
        {"a.jfif", kJpeg, "", "image/jpeg"},
        {"photo.jpe", kJpeg, "parse", ""},
        {"photo.tiff", kJpeg, "parse", ""},
        {".png", kPng, "parse", ""},
        {"noext", kPng, "parse", ""},
        {"notes.png", "just text", "parse", ""},
        {"empty.gif", "", "parse", ""},
    };
    for (const auto& c : cases) {
        auto got = pictures::read_picture(file(c.name, c.bytes));
        if (c.code.empty()) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().message;
            EXPECT_EQ(got->mime_type, c.type) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), (CommandError{"parse", "Not a picture file"})) << c.name;
        }
    }
    auto data = pictures::read_picture(file("tiny.bmp", "BMab"));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->data_base64, "Qk1hYg==");

    fs::create_directory(dir_ / "folder.png");
    EXPECT_EQ(pictures::read_picture(dir_ / "folder.png").error(), (CommandError{"parse", "Not a picture file"}));
    EXPECT_EQ(pictures::read_picture(dir_ / "missing.png").error().code, "io");
    EXPECT_EQ(pictures::read_picture(dir_ / "..").error().code, "parse");
}

TEST_F(Pictures, EightMegabytesAreReadOneByteMoreIsRefused) {
    std::string exact = kPng + std::string(pictures::kMaxPictureBytes - kPng.size(), 'x');
    auto got = pictures::read_picture(file("big.png", exact));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->mime_type, "image/png");
    EXPECT_EQ(got->data_base64.size(), (pictures::kMaxPictureBytes + 2) / 3 * 4);
    auto over = pictures::read_picture(file("bigger.png", exact + "x"));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), (CommandError{"tooLarge", "The picture is larger than 8 MB"}));
}

// A file that grows after its size was taken: the read stops one byte past
// the limit and refuses it, whatever size it was said to have.
TEST(ReadBounded, AFileThatGrewPastTheLimitIsRefused) {
    signal(SIGPIPE, SIG_IGN);  // the writer finds the pipe closed once the reader has stopped
    for (size_t total : {pictures::kMaxPictureBytes, pictures::kMaxPictureBytes + 1, pictures::kMaxPictureBytes + 4096}) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        std::thread writer([fd = p[1], total] {
            std::string chunk(65536, 'x');
            for (size_t left = total; left > 0;) {
                size_t n = std::min(left, chunk.size());
                if (write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) break;
                left -= n;
            }
            close(fd);
        });
        auto got = pictures::read_bounded(p[0], 16);
        // Whatever is left unread is dropped with the pipe.
        close(p[0]);
        writer.join();
        if (total <= pictures::kMaxPictureBytes) {
            ASSERT_TRUE(got) << total;
            EXPECT_EQ(got->size(), total);
        } else {
            ASSERT_FALSE(got) << total;
            EXPECT_EQ(got.error().code, "tooLarge");
        }
    }
}
