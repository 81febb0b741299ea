// Build step: draws the tray icon and writes it as a PNG (RGBA, 128 x 128).
//   quoma-draw-tray-icon <out.png>
// A rounded tile with a white "Q" ring whose tail ends in a small plug, the app's mark.

#include <cairo.h>

#include <cmath>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quoma-draw-tray-icon <out.png>\n");
    return 2;
  }
  const int size = 128;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);

  // Tile: rounded square, blue to teal.
  const double r = 26, m = 4, s = size - 2 * m;
  cairo_new_sub_path(cr);
  cairo_arc(cr, m + s - r, m + r, r, -M_PI / 2, 0);
  cairo_arc(cr, m + s - r, m + s - r, r, 0, M_PI / 2);
  cairo_arc(cr, m + r, m + s - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, m + r, m + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_pattern_t* grad = cairo_pattern_create_linear(0, 0, size, size);
  cairo_pattern_add_color_stop_rgb(grad, 0, 0.16, 0.38, 0.93);
  cairo_pattern_add_color_stop_rgb(grad, 1, 0.05, 0.70, 0.62);
  cairo_set_source(cr, grad);
  cairo_fill(cr);
  cairo_pattern_destroy(grad);

  // The "Q": a thick ring and a diagonal tail.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 14);
  cairo_arc(cr, 60, 60, 30, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, 76, 76);
  cairo_line_to(cr, 98, 98);
  cairo_stroke(cr);
  // The plug at the tail's end.
  cairo_arc(cr, 100, 100, 9, 0, 2 * M_PI);
  cairo_fill(cr);

  cairo_destroy(cr);
  cairo_status_t st = cairo_surface_write_to_png(surface, argv[1]);
  cairo_surface_destroy(surface);
  if (st != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "quoma-draw-tray-icon: %s\n", cairo_status_to_string(st));
    return 1;
  }
  return 0;
}
