// The maker's addresses and notice, in one place.
#pragma once

namespace korvath {

// The home page (Help button and the first log line) and the donation page.
inline constexpr const char* kHomePage = "https://korvath.org/";
inline constexpr const char* kDonationPage = "https://korvath.org/donate/";
// The About box's second line.
inline constexpr const char* kMakerNotice = "Copyright (C) Tarsk Team, https://korvath.org/";

}  // namespace korvath
