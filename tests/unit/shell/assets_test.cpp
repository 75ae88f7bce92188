// The embedded interface: the table the build made and the policy it is served with.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <regex>
#include <string>
#include <vector>

#include "app/shell/assets.h"

namespace {

using namespace ovelta_lib::assets;

// A SHA-256 digest has 32 bytes, so the result has 4 * ((32 + 2) / 3) = 44 characters.
// EVP_EncodeBlock also writes a NUL after them, which lands on the string's own terminator, so out
// needs no extra byte.
std::string sha256_base64(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out(4 * ((length + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(length));
    return out;
}

TEST(Assets, EveryFileDecompressesToItsSize) {
    ASSERT_FALSE(table().empty());
    for (auto& asset : table()) {
        auto bytes = decompress(asset);
        ASSERT_TRUE(bytes) << asset.path;
        EXPECT_EQ(bytes->size(), asset.size) << asset.path;
        // Stored bytes may be slightly larger than the file, since compression adds framing that a
        // tiny or dense file does not win back; 63 bytes over is the most allowed.
        EXPECT_LT(asset.stored.size(), asset.size + 64) << asset.path;
        EXPECT_TRUE(asset.path.starts_with("/")) << asset.path;
    }
    // Lookup is by exact path: case matters, the leading slash is required, and "/" is not turned
    // into the index page.
    EXPECT_NE(find("/index.html"), nullptr);
    EXPECT_EQ(find("/INDEX.HTML"), nullptr);
    EXPECT_EQ(find("index.html"), nullptr);
    EXPECT_EQ(find("/"), nullptr);
}

TEST(Assets, CorruptStoredBytesAreRefused) {
    const Asset* index = find("/index.html");
    ASSERT_NE(index, nullptr);
    // The record is changed in a copy, so the table's own entry stays intact for the other tests.
    Asset truncated = *index;
    truncated.stored = truncated.stored.substr(0, truncated.stored.size() / 2);
    EXPECT_FALSE(decompress(truncated));
    // Here the stored bytes are whole and the recorded size is one too large. decompress must
    // compare its output with that size, not just notice broken data.
    Asset wrong_size = *index;
    wrong_size.size += 1;
    EXPECT_FALSE(decompress(wrong_size));
}

// Follows the path a browser takes: read the index page, find the module script it loads, and hash
// that script's decompressed bytes. A hash of the stored bytes or of another script would not
// match.
TEST(Assets, ScriptHashIsThatOfTheEntryDocumentsModule) {
    auto index = decompress(*find("/index.html"));
    ASSERT_TRUE(index);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*index, m, std::regex(R"re(<script type="module"[^>]*src="([^"]+)")re")));
    // m keeps iterators into *index, so the decompressed page has to stay alive while the match is
    // used.
    const Asset* module = find(m[1].str());
    ASSERT_NE(module, nullptr) << m[1].str();
    auto bytes = decompress(*module);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(global_script_hashes().size(), 1u);
    std::string want = "'sha256-" + sha256_base64(*bytes) + "'";
    EXPECT_EQ(global_script_hashes()[0], want);
    // "'sha256-" has 8 characters, the base64 digest 44 and the closing quote 1, which makes 53.
    EXPECT_EQ(want.size(), 53u);
}

// The scripts a script names in quotes ("./part-1a2b.js" beside it, or
// "assets/part-1a2b.js" from the root), as the bundler writes its imports and
// the list of what each fetched part needs; as paths from the root.
std::vector<std::string> scripts_named_in(const std::string& script, const std::string& folder) {
    std::vector<std::string> named;
    // Finds the end of a quoted name first and then looks back for its opening quote. In "./a.js"
    // with its quotes, the dot of .js is at 4 and the quote at 0, so the name starts at 1 and has
    // 4 + 3 - 0 - 1 = 6 characters.
    for (size_t end = script.find(".js\""); end != std::string::npos; end = script.find(".js\"", end + 1)) {
        size_t start = script.rfind('"', end);
        if (start == std::string::npos) continue;
        std::string name = script.substr(start + 1, end + 3 - start - 1);
        // The quote found may be the closing one of an earlier string, and the text after it is
        // then code. Characters that do not belong in a script path give such a match away.
        if (name.find_first_of(" \\<>") != std::string::npos) continue;
        if (name.starts_with("./"))
            named.push_back(folder + name.substr(2));
        else if (name.starts_with("assets/"))
            named.push_back("/" + name);
    }
    return named;
}

TEST(Assets, EveryScriptTheScriptsImportIsEmbedded) {
    size_t scripts = 0, imports = 0;
    for (auto& asset : table()) {
        if (!asset.path.ends_with(".js")) continue;
        ++scripts;
        auto bytes = decompress(asset);
        ASSERT_TRUE(bytes) << asset.path;
        // The folder keeps its final slash, so "/assets/x.js" gives "/assets/" and a name after
        // "./" can be appended directly.
        std::string folder(asset.path.substr(0, asset.path.rfind('/') + 1));
        for (auto& path : scripts_named_in(*bytes, folder)) {
            ++imports;
            const Asset* named = find(path);
            ASSERT_NE(named, nullptr) << asset.path << " imports " << path;
            EXPECT_TRUE(named->media_type.starts_with("text/javascript")) << path;
        }
    }
    // The window's parts are fetched apart from its first script.
    EXPECT_GT(scripts, 1u);
    // A scan that recognised no names would pass the loop without checking anything; the two
    // counts rule that out.
    EXPECT_GT(imports, 0u);
}

// The policy is compared as one whole string, so a changed source, directive or order fails here.
// Inline styles are allowed, while script-src gets just the page's own origin and the hash.
TEST(Assets, PagePolicyAddsTheHashToScriptSrc) {
    std::string hash(global_script_hashes()[0]);
    EXPECT_EQ(page_policy("/index.html"),
              "default-src 'self' ipc: ostrel://localhost; script-src 'self' " + hash +
                  "; img-src 'self' data: blob: https: http:; style-src 'self' 'unsafe-inline' https:; "
                  "font-src 'self' data: https:; connect-src 'self' ipc: ostrel://localhost; "
                  "frame-src 'self' about: blob: data:; object-src 'none'; base-uri 'none'");
    EXPECT_TRUE(is_html(*find("/index.html")));
    for (auto& asset : table()) {
        if (asset.path.ends_with(".js") || asset.path.ends_with(".css")) {
            EXPECT_FALSE(is_html(asset)) << asset.path;
        }
    }
}

}  // namespace
