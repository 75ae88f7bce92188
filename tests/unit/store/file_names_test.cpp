/*
 * Checks how clean_file_name turns text into a usable file name, through a table of inputs and
 * results and through names around the length limit.
 */
#include <gtest/gtest.h>

#include "app/store/file_names.h"

using ovelta_lib::clean_file_name;

TEST(CleanFileName, Table) {
    // Tab and newline at the ends become underscores, while plain and no-break spaces there are
    // trimmed. Reserved names match in any case and by the part before the dot. One literal is
    // split before "b" because b is a hex digit and would join the escape.
    const std::pair<std::string, std::string> cases[] = {
        {"a/b:c?.txt", "a_b_c_.txt"},
        {"x\\y*z\"<>|", "x_y_z____"},
        {"  ..hidden.txt  ", "hidden.txt"},
        {". x", " x"},
        {"report. ", "report"},
        {"...", "attachment"},
        {"", "attachment"},
        {"con.txt", "_con.txt"},
        {"Com7", "_Com7"},
        {"lpt0.log", "_lpt0.log"},
        {"nul .txt", "_nul .txt"},
        {"console.txt", "console.txt"},
        {"COM10", "COM10"},
        {"\tname\n", "_name_"},
        {"\xC2\xA0name\xC2\xA0", "name"},
        {"\x7F\xC2\x85", "__"},
        {"a\xE2\x80\x8B" "b", "a\xE2\x80\x8B" "b"},
        // A right-to-left override before a false extension is removed, the rest kept in order.
        {"invoice\xE2\x80\xAEtxt.exe", "invoicetxt.exe"},
        {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C\xE2\x81\xA6x\xE2\x81\xA9", "x"},
    };
    for (auto& [in, out] : cases) EXPECT_EQ(clean_file_name(in), out) << in;
}

TEST(CleanFileName, LengthIsCountedInCharactersAndKeepsTheExtension) {
    EXPECT_EQ(clean_file_name(std::string(180, 'a')), std::string(180, 'a'));
    EXPECT_EQ(clean_file_name(std::string(181, 'a')), std::string(180, 'a'));
    // The 180 characters include the extension: .pdf takes 4 and leaves 176. An extension of 15 is
    // kept with its dot, leaving 164; one of 16 is cut off like ordinary text.
    EXPECT_EQ(clean_file_name(std::string(200, 'a') + ".pdf"), std::string(176, 'a') + ".pdf");
    std::string ext16(16, 'e');
    EXPECT_EQ(clean_file_name(std::string(200, 'a') + "." + ext16), std::string(180, 'a'));
    std::string ext15(15, 'e');
    EXPECT_EQ(clean_file_name(std::string(200, 'a') + "." + ext15), std::string(164, 'a') + "." + ext15);

    std::string arabic;
    for (int i = 0; i < 180; ++i) arabic += "\xE2\x82\xAC";  // three bytes each
    EXPECT_EQ(clean_file_name(arabic), arabic);
    std::string longer = arabic + "\xE2\x82\xAC";
    EXPECT_EQ(clean_file_name(longer), arabic) << "never cut inside a character";
}
