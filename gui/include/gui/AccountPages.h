#pragma once

// The web pages of the user account service that the application opens.

namespace Tarvoline::Zelk {

inline constexpr char kAccountPageDevelopment[] = "https://account-dev.tarvoline.com/account";
inline constexpr char kAccountPageStaging[] = "https://account-staging.tarvoline.com/account";
inline constexpr char kAccountPageProduction[] = "https://account.tarvoline.com/account";
inline constexpr char kAccountInfoPage[] = "https://www.tarvoline.com/tarvoline-id";

}  // namespace Tarvoline::Zelk
