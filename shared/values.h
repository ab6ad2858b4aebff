// Values that more than one of Tavenor's parts show or hand out.
#pragma once

// The add-in component's application title: message boxes without a title of their own
// show it.
inline constexpr char kAppTitle[] = "Pellion";

// The models the add-in supports, separated by blanks: the add-in's SupportedInstruments,
// and the Find Instrument dialog's model list.
inline constexpr char kSupportedModels[] = "7612A 7613B";

// The dialogs' font: the add-in's answer to Execute action 1, and the capture dialog's
// connection label.
inline constexpr char kDialogFont[] = "MS Sans Serif";
