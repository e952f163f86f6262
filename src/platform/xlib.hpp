#pragma once
// The Xlib headers this program uses, without Xlib's `Status` macro, which
// would turn zivq::Status into int. Include X headers only through this one
// (extension headers that need the macro go before it).
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#undef Status
