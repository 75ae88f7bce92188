// The account as the interface sees it, and the snapshot of the account list
// that the account commands work from.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "app/store/store.h"

namespace ovelta_lib::commands {

// The provider id and the endpoints are never shown to the page.
struct AccountView {
    std::string id;
    std::string email;
    std::string display_name;
    std::string provider_name;
    std::string color;
    std::string signature;
    std::optional<nlohmann::json> signatures;
    std::optional<nlohmann::json> templates;
    std::optional<nlohmann::json> categories;
};

AccountView account_view(const store::AccountRecord& record);
// Keys in the order the page reads them; absent values as null.
nlohmann::ordered_json account_view_json(const AccountView& view);

}  // namespace ovelta_lib::commands
