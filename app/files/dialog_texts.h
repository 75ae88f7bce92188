// The titles and file-type names of the system dialogs the commands open, in
// the interface's own words of its language.
#pragma once

#include <string_view>

#include "app/base/shell.h"

namespace ovelta_lib::dialog_texts {

struct DialogTexts {
    std::string_view save_title;       // a file saved for the user
    std::string_view export_title;     // a folder exported as mbox
    std::string_view attach_title;     // files attached to a message
    std::string_view pictures_title;   // pictures for the editor
    std::string_view pictures_filter;
    std::string_view import_title;     // mail files to import
    std::string_view mail_filter;
    std::string_view print_title;      // a message printed
};

inline constexpr DialogTexts kEnglish{"Save", "Export folder", "Attach file", "Insert picture",
                                      "Pictures", "Import mail", "Mail", "Print"};
inline constexpr DialogTexts kArabic{"حفظ", "تصدير المجلد", "إرفاق ملف", "إدراج صورة",
                                     "الصور", "استيراد بريد", "البريد", "طباعة"};

inline const DialogTexts& of(UiLanguage language) {
    return language == UiLanguage::English ? kEnglish : kArabic;
}

}  // namespace ovelta_lib::dialog_texts
