#pragma once

/// The maker's support page, opened by the logo button. The panel's only setting.
inline constexpr const char* supportPageAddress = "https://www.vorn-robotics.com/support";
