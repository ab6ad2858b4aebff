// An embeddable control: a component object that puts its widget into a window of the
// component that created it. Qt is shared by the process, so the parent crosses as a
// QWidget*.
#pragma once

#include "com/unknown.h"

inline constexpr IID IID_IEmbeddedControl = com::Guid("{6B1D2F0E-3C41-4E8A-9F57-2A0C9D41B7E3}");

struct IEmbeddedControl : public IUnknown {
  // Makes the widget as a child of `parent` (a QWidget*) at that rectangle, in pixels.
  // A second call moves the existing widget.
  virtual HRESULT STDMETHODCALLTYPE Embed(void* parent, int left, int top, int width,
                                          int height) = 0;
  // The widget (a QWidget*), or null before Embed or once its parent destroyed it.
  virtual void* STDMETHODCALLTYPE Widget() = 0;
};
