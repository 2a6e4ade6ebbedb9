"""A connection to an X server through libX11 and libXtst: key presses, window names and
screen grabs from this process, without starting a program for each."""
import ctypes
import ctypes.util

from PIL import Image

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


class _XTextProperty(ctypes.Structure):
    _fields_ = [("value", ctypes.c_void_p), ("encoding", ctypes.c_ulong),
                ("format", ctypes.c_int), ("nitems", ctypes.c_ulong)]


# Errors come back as failed calls instead: a window may go between listing it and
# reading its name, and Xlib's own handler ends the process on any error.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_errors = _ERROR_HANDLER(lambda display, event: 0)


class NoDisplay(RuntimeError):
    """The X server does not take connections (yet)."""


def _library(name):
    path = ctypes.util.find_library(name)
    if not path:
        raise RuntimeError("lib%s is not installed" % name)
    return ctypes.CDLL(path)


class Frame:
    """A screen's true-colour pixels of 16, 24 or 32 bits, as the X server stores them."""

    def __init__(self, width, height, bits_per_pixel, stride, endian, masks, pixels):
        if bits_per_pixel not in (16, 24, 32):
            raise ValueError("unsupported: %d bits per pixel" % bits_per_pixel)
        if len(pixels) < stride * height:
            raise ValueError("image data is truncated")
        self.width, self.height = width, height
        # Two grabs of one frame hold equal bytes.
        self.pixels = pixels[:stride * height]
        self._bpp = bits_per_pixel // 8
        self._stride = stride
        self._endian = endian
        self._channels = [_mask_shift(mask) for mask in masks]

    def raw(self, x, y):
        """The pixel value as the server stores it (RGB565 on a 16-bit screen)."""
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError("pixel (%d, %d) outside %dx%d" % (x, y, self.width, self.height))
        at = y * self._stride + x * self._bpp
        return int.from_bytes(self.pixels[at:at + self._bpp], self._endian)

    def pixel(self, x, y):
        """(r, g, b) scaled to 0..255, so a full channel of any width reads as 255."""
        value = self.raw(x, y)
        return tuple(((value & mask) >> shift) * 255 // (mask >> shift) if mask else 0
                     for mask, shift in self._channels)

    def image(self):
        """The frame as an RGB picture of pixel()'s values: each keeps its RGB565 value in
        its top bits, so a screenshot holds the frame exactly."""
        data = bytes(channel for y in range(self.height) for x in range(self.width)
                     for channel in self.pixel(x, y))
        return Image.frombytes("RGB", (self.width, self.height), data)


def _mask_shift(mask):
    shift = 0
    while mask and not (mask >> shift) & 1:
        shift += 1
    return mask, shift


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
        x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        x11.XGetWMName.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                   ctypes.POINTER(_XTextProperty)]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
        x11.XSetErrorHandler.restype = ctypes.c_void_p
        x11.XStringToKeysym.restype = ctypes.c_ulong
        x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XAutoRepeatOff.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                 ctypes.c_ulong]
        x11.XSetErrorHandler(_ignore_errors)
        self._display = x11.XOpenDisplay(name.encode())
        if not self._display:
            raise NoDisplay("cannot open X display %s" % name)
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
        """Presses or releases the key named by its keysym ("Right", "x", "Escape")."""
        code = self._x11.XKeysymToKeycode(self._display, self._x11.XStringToKeysym(name.encode()))
        if not code:
            raise ValueError("no key code for %r" % name)
        if not self._xtst.XTestFakeKeyEvent(self._display, code, int(down), 0):
            raise RuntimeError("XTEST refused the key %r" % name)
        self._x11.XSync(self._display, 0)

    def has_window(self, title):
        """Whether a window anywhere on the screen has this title."""
        wanted = title.encode()
        windows = [self._root]
        while windows:
            window = windows.pop()
            if self._title(window) == wanted:
                return True
            windows.extend(self._children(window))
        return False

    def _title(self, window):
        prop = _XTextProperty()
        if not self._x11.XGetWMName(self._display, window, ctypes.byref(prop)) or not prop.value:
            return None
        try:
            return ctypes.string_at(prop.value, prop.nitems * prop.format // 8)
        finally:
            self._x11.XFree(prop.value)

    def _children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self._x11.XQueryTree(self._display, window, ctypes.byref(root),
                                    ctypes.byref(parent), ctypes.byref(children),
                                    ctypes.byref(count)):
            return []
        if not children:
            return []
        try:
            return children[:count.value]
        finally:
            self._x11.XFree(children)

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
