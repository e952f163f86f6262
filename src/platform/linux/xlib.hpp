#pragma once
// The Xlib headers this program uses, without Xlib's `Status` macro, which
// would turn zivq::Status into int. Include X headers through this one; an
// extension header not listed here needs the macro defined around it.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#undef Status
