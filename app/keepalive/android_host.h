#pragma once

namespace qb {

// The method channel to the Android host program around the player.
inline constexpr char kAndroidHostChannel[] = "com.quillbeam.auto_start";

} // namespace qb
