#!/usr/bin/env python3
"""Another program that holds Alt+Shift+C on the X display of DISPLAY: grabs
the key on the root window (also with CapsLock and NumLock, as a shortcut
daemon does), writes "ready" once the server has the grab, and keeps it until
it is ended."""

import ctypes
import signal

SHIFT, LOCK, ALT, NUM_LOCK = 1, 2, 8, 16
KEY_C = 0x63
GRAB_MODE_ASYNC = 1


def main():
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                              ctypes.c_int, ctypes.c_int]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    connection = xlib.XOpenDisplay(None)
    if not connection:
        raise SystemExit("cannot open the display")
    root = xlib.XDefaultRootWindow(connection)
    keycode = xlib.XKeysymToKeycode(connection, KEY_C)
    for locks in (0, LOCK, NUM_LOCK, LOCK | NUM_LOCK):
        xlib.XGrabKey(connection, keycode, ALT | SHIFT | locks, root, True, GRAB_MODE_ASYNC, GRAB_MODE_ASYNC)
    xlib.XSync(connection, False)
    print("ready", flush=True)
    signal.pause()


if __name__ == "__main__":
    main()
