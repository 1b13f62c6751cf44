// The HTTP client's text rules that need no peer: which URLs are fetched,
// what parameter texts are encoded, and how login texts are resolved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/net/HttpClient.h"

namespace zarn {
namespace {

TEST(HttpClientText, UrlsAndParameterTexts) {
    struct {
        const char* Url;
        const char* Fetched;  // null: refused
    } const urls[] = {
        {"example.org/x", "http://example.org/x"},
        {"HTTPS://h/", "HTTPS://h/"},
        {"http://h/?next=ftp://x", "http://h/?next=ftp://x"},
        {"file:///etc/passwd", nullptr},
        {"ftp://h/", nullptr},
        {"javascript://x", nullptr},
    };
    for (const auto& c : urls) {
        std::string fetched, error;
        EXPECT_EQ(NormalizeHttpUrl(c.Url, fetched, error), c.Fetched != nullptr) << c.Url;
        if (c.Fetched) EXPECT_EQ(fetched, c.Fetched);
        else EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(EncodeHttpParamText("a b#c&d=e%41+\x01\xC3\xA4"), "a%20b%23c%26d=e%41+%01%C3%A4");
}

// Secrets come from the environment or from a file inside the settings
// folder, never from anywhere else.
TEST(HttpClientText, SecretTextsResolveInsideTheSettingsFolderOnly) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("zarn-secret-" + std::to_string(::getpid()));
    fs::create_directories(root / "zarn");
    std::ofstream(root / "zarn" / "pw") << "inside\r\nsecond line\n";
    std::ofstream(root / "outside") << "outside\n";
    fs::create_symlink(root / "outside", root / "zarn" / "link");
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string savedText = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    ::setenv("ZARN_SECRET_TEST_VALUE", "from env", 1);
    ::unsetenv("ZARN_SECRET_TEST_UNSET");
    struct {
        std::string Text;
        const char* Result;  // null: refused
    } const cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"env:ZARN_SECRET_TEST_VALUE", "from env"},
        {"env:ZARN_SECRET_TEST_UNSET", nullptr},
        {"file:pw", "inside"},
        {"file:missing", nullptr},
        {"file:../outside", nullptr},
        {"file:" + (root / "outside").string(), nullptr},
        {"file:link", nullptr},
        {"file:/etc/passwd", nullptr},
    };
    for (const auto& c : cases) {
        std::string result, error;
        EXPECT_EQ(ResolveSecretText(c.Text, result, error), c.Result != nullptr) << c.Text;
        if (c.Result) EXPECT_EQ(result, c.Result) << c.Text;
        else EXPECT_FALSE(error.empty()) << c.Text;
    }
    if (saved) ::setenv("XDG_CONFIG_HOME", savedText.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("ZARN_SECRET_TEST_VALUE");
    fs::remove_all(root);
}

}  // namespace
}  // namespace zarn
