// BODYSTRUCTURE and ENVELOPE values as the response parser gives them,
// written the way a server sends them.
#pragma once

#include "core/imap/fetch_map.h"

#include <gtest/gtest.h>

#include <string>

namespace fixtures {

inline pevo_core::imap::FetchedMessage fetched(const std::string& attrs) {
    std::string line = "* 1 FETCH (UID 1 " + attrs + ")\r\n";
    auto p = pevo_core::imap::parse_response(line);
    EXPECT_TRUE(p) << line;
    pevo_core::imap::FetchMap map;
    std::vector<pevo_core::imap::ImapLine> v;
    if (p) v.push_back(pevo_core::imap::ImapLine::parsed(std::move(p->response)));
    pevo_core::imap::collect_fetch_by_uid(std::move(v), map);
    return map[1];
}

inline pevo_core::imap::BodyStructure body(const std::string& bs) {
    auto m = fetched("BODYSTRUCTURE " + bs);
    EXPECT_TRUE(m.body_structure) << bs;
    return m.body_structure ? *m.body_structure : pevo_core::imap::BodyStructure{};
}

// Common parts.
inline const std::string kPlain = "(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 10 1 NIL NIL NIL NIL)";
inline const std::string kHtml = "(\"text\" \"html\" (\"charset\" \"iso-8859-1\") NIL NIL \"quoted-printable\" 20 1 NIL NIL NIL NIL)";
inline const std::string kPdf =
    "(\"application\" \"pdf\" (\"name\" \"r.pdf\") NIL NIL \"base64\" 100 NIL (\"attachment\" (\"filename\" \"r.pdf\")) NIL NIL)";
inline std::string alternative() { return "(" + kPlain + kHtml + " \"alternative\" (\"boundary\" \"b1\") NIL NIL NIL)"; }

}  // namespace fixtures
