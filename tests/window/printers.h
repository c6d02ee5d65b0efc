// Readable failure messages for the window types.
#pragma once

#include <ostream>

#include "launcher/window/placement.h"

namespace window {

inline void PrintTo(const Bounds& b, std::ostream* os) {
    *os << "(" << b.left << ", " << b.top << ") " << b.width << "x" << b.height;
}
inline void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
inline void PrintTo(const SizeLimits& l, std::ostream* os) {
    *os << l.minWidth << "x" << l.minHeight << " to " << l.maxWidth << "x" << l.maxHeight;
}

}  // namespace window
