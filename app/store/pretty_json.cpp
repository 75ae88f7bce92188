#include "app/store/pretty_json.h"

namespace ovelta_lib::pretty_json {

void indent(std::string& out, int level) { out.append(static_cast<size_t>(level) * 2, ' '); }

void write_value(std::string& out, const nlohmann::json& v, int level) {
    if (v.is_object()) {
        if (v.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            out += first ? "\n" : ",\n";
            first = false;
            indent(out, level + 1);
            write_string(out, it.key());
            out += ": ";
            write_value(out, it.value(), level + 1);
        }
        out += '\n';
        indent(out, level);
        out += '}';
    } else if (v.is_array()) {
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (auto& item : v) {
            out += first ? "\n" : ",\n";
            first = false;
            indent(out, level + 1);
            write_value(out, item, level + 1);
        }
        out += '\n';
        indent(out, level);
        out += ']';
    } else if (v.is_string()) {
        write_string(out, v.get_ref<const std::string&>());
    } else {
        out += v.dump();  // numbers, booleans, null
    }
}

void member(std::string& out, bool& first, int level, std::string_view key) {
    out += first ? "\n" : ",\n";
    first = false;
    indent(out, level);
    write_string(out, key);
    out += ": ";
}

}  // namespace ovelta_lib::pretty_json
