// The add-in component's application title: message boxes without a title of their own
// show it.
#pragma once

inline constexpr char kAppTitle[] = "Pellion";
