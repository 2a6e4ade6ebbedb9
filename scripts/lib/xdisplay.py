"""A connection to an X server through libX11 and libXtst: key presses and screen
grabs from this process, without starting a program for each."""
import ctypes
import ctypes.util

from .xwd import Frame

ZPIXMAP = 2
ALL_PLANES = ctypes.c_ulong(~0 & 0xFFFFFFFFFFFFFFFF)


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
                ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p),
                # create_image, destroy_image, get_pixel, put_pixel, sub_image, add_pixel
                ("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)),
                ("functions", ctypes.c_void_p * 4)]


def _library(name):
    path = ctypes.util.find_library(name)
    if not path:
        raise RuntimeError("lib%s is not installed" % name)
    return ctypes.CDLL(path)


class XDisplay:
    def __init__(self, name):
        self._x11 = _library("X11")
        self._xtst = _library("Xtst")
        x11 = self._x11
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.POINTER(_XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XStringToKeysym.restype = ctypes.c_ulong
        x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XAutoRepeatOff.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                 ctypes.c_ulong]
        self._display = x11.XOpenDisplay(name.encode())
        if not self._display:
            raise RuntimeError("cannot open X display %s" % name)
        self._root = x11.XDefaultRootWindow(self._display)

    def close(self):
        if self._display:
            self._x11.XCloseDisplay(self._display)
            self._display = None

    def no_auto_repeat(self):
        """The console's buttons do not repeat by themselves; the launcher repeats held ones."""
        self._x11.XAutoRepeatOff(self._display)
        self._x11.XSync(self._display, 0)

    def key(self, name, down):
        """Presses or releases the key named as xdotool names it ("Right", "x", "Escape")."""
        code = self._x11.XKeysymToKeycode(self._display, self._x11.XStringToKeysym(name.encode()))
        if not code:
            raise ValueError("no key code for %r" % name)
        if not self._xtst.XTestFakeKeyEvent(self._display, code, int(down), 0):
            raise RuntimeError("XTEST refused the key %r" % name)
        self._x11.XSync(self._display, 0)

    def grab(self, width, height):
        """The top left width x height of the screen as a Frame."""
        image = self._x11.XGetImage(self._display, self._root, 0, 0, width, height, ALL_PLANES,
                                    ZPIXMAP)
        if not image:
            raise RuntimeError("XGetImage failed")
        try:
            i = image.contents
            pixels = ctypes.string_at(i.data, i.bytes_per_line * i.height)
            return Frame(i.width, i.height, i.bits_per_pixel, i.bytes_per_line,
                         "little" if i.byte_order == 0 else "big",
                         (i.red_mask, i.green_mask, i.blue_mask), pixels)
        finally:
            image.contents.destroy_image(ctypes.cast(image, ctypes.c_void_p))
