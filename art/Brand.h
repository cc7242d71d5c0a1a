#pragma once

// The product's name and the maker's addresses, shared by the program and its installer. The domain is a reserved
// stand-in until the maker's own is settled; every address is built from it here and nowhere else.

namespace qv::brand
{
inline constexpr const char* productName = "orvek Tornadisk";
inline constexpr const char* webDomain = "orvek.example";
inline constexpr const char* productPage = "https://orvek.example/tornadisk";
inline constexpr const char* licencePage = "https://orvek.example/tornadisk/eula";
inline constexpr const char* privacyPage = "https://orvek.example/privacy";
inline constexpr const char* supportLink = "mailto:support@orvek.example";
inline constexpr const char* updateHost = "updates.orvek.example";
} // namespace qv::brand
