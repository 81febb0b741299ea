#pragma once
// How the page can be drawn here. Without a GPU, WebKit's accelerated compositing goes
// through software GL (llvmpipe), where every frame of an animation or a scrollbar fade
// costs a whole-window redraw on the processor; the window then draws the page without
// compositing and asks for reduced motion.

#include <string>

namespace quoma {

// True when no GPU render node (`<dri>/renderD*`) can be opened for reading and writing,
// or when Mesa is told to render in software (LIBGL_ALWAYS_SOFTWARE).
bool software_rendering_only(const std::string& dri_folder = "/dev/dri");

}  // namespace quoma
