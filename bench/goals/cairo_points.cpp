// The reference of the map goal: the points of a GeoPackage's first layer
// drawn with cairo in a loop, as the display draws its default marker (a grey
// circle 8 points across at 96 dots per inch), into a PNG.
//
//   oxbench_cairo_points DATA.gpkg XMIN YMIN XMAX YMAX SIZE OUT.png
#include <cairo.h>
#include <gdal.h>
#include <ogr_api.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: oxbench_cairo_points DATA.gpkg XMIN YMIN XMAX YMAX SIZE OUT.png\n");
    return 2;
  }
  const double xmin = std::atof(argv[2]), ymin = std::atof(argv[3]), xmax = std::atof(argv[4]),
               ymax = std::atof(argv[5]);
  const int size = std::atoi(argv[6]);
  GDALAllRegister();
  GDALDatasetH ds = GDALOpenEx(argv[1], GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  if (!ds) return 1;
  OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size, size);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  const double scale = std::min(size / (xmax - xmin), size / (ymax - ymin));
  const double r = 8 * 96.0 / 72.0 / 2;
  while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
    if (OGRGeometryH g = OGR_F_GetGeometryRef(f)) {
      const double x = size / 2.0 + (OGR_G_GetX(g, 0) - (xmin + xmax) / 2) * scale;
      const double y = size / 2.0 - (OGR_G_GetY(g, 0) - (ymin + ymax) / 2) * scale;
      cairo_save(cr);
      cairo_translate(cr, x, y);
      cairo_rotate(cr, -0.0);
      cairo_new_path(cr);
      cairo_arc(cr, 0, 0, r, 0, 2 * M_PI);
      cairo_set_source_rgba(cr, 0x80 / 255.0, 0x80 / 255.0, 0x80 / 255.0, 1.0);
      cairo_fill_preserve(cr);
      cairo_new_path(cr);
      cairo_restore(cr);
    }
    OGR_F_Destroy(f);
  }
  GDALClose(ds);
  cairo_surface_flush(surface);
  const bool ok = cairo_surface_write_to_png(surface, argv[7]) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return ok ? 0 : 1;
}
