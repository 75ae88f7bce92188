// The product's fixed names: what windows, the data folder and the keyring see.
#pragma once

#include <string_view>

namespace ovelta_lib::product {

inline constexpr std::string_view kProductName = "Ostrel Mail";
inline constexpr std::string_view kVersion = "0.1.0";
// Names the application data folder and the desktop application id.
inline constexpr std::string_view kBundleIdentifier = "app.ostrel.mail";

}  // namespace ovelta_lib::product
