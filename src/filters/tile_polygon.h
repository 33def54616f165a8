// Tile outlines of the mosaic: a small convex polygon type, its row spans at
// pixel (or subpixel) resolution, clipping by a line, and the drawing of one
// tile into a 24-bit picture with coverage against the grout colour and a
// bevel lit from one direction.  Coordinates are picture columns and
// bottom-up rows.
#pragma once

#include "core/frame.h"

#include <cstdint>
#include <vector>

struct TilePoint {
    double x = 0, y = 0;
};

// Up to 12 vertices; a vertex added to a full polygon is ignored.  Edge k
// runs from vertex k - 1 to vertex k, edge 0 from the last vertex to vertex 0.
struct TilePolygon {
    static constexpr int kMaxVertices = 12;
    int count = 0;
    TilePoint v[kMaxVertices];
};

struct TileBox {
    double min_x, min_y, max_x, max_y;
};

void ClearPolygon(TilePolygon& p);
void AddVertex(TilePolygon& p, double x, double y);
// Plain mean of the vertices (summed in vertex order); the polygon must
// have one.
TilePoint Centroid(const TilePolygon& p);
void Translate(TilePolygon& p, double dx, double dy);
void Scale(TilePolygon& p, double f);
TileBox BoundingBox(const TilePolygon& p);
// Translate by -c, scale by f, translate by +c.
void ShrinkAbout(TilePolygon& p, TilePoint c, double f);

// The part of p on the side of the line through q0 with direction d where
// cross(d, p - q0) >= 0.
TilePolygon ClipByLine(const TilePolygon& p, TilePoint q0, TilePoint d);

// Row spans of a polygon whose vertices are truncated and then multiplied
// by `scale`: row r (from scale * trunc(min y) to scale * trunc(max y) - 1)
// covers the columns left <= x < right.  Only the rows in [keep_lo,
// keep_hi) are stored; the others are walked but not kept.
struct TileSpans {
    int64_t first = 0;  // first stored row
    std::vector<int64_t> left, right;
    int64_t rows() const { return static_cast<int64_t>(left.size()); }
};
void PolygonSpans(const TilePolygon& p, int scale, int64_t keep_lo, int64_t keep_hi, TileSpans& out);

// One edge's record for the bevel: start point, unit normal (pointing into
// a counter-clockwise tile) and how much the light falls on it.
struct TileEdge {
    double x = 0, y = 0, nx = 0, ny = 0, lit = 0;
};
TileEdge MakeTileEdge(int64_t xa, int64_t ya, int64_t xb, int64_t yb, double lx, double ly);

// Where and how tiles are drawn.
struct TileCanvas {
    PixelImage image;                 // rows written
    LONG x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // area: nothing outside is touched
    int subpixels = 1;                // S: 1, or 3 for antialiased outlines
    double lx = 0, ly = 0;            // light direction
    double bevel = 0;                 // bevel width in pixels
    bool rough = false;               // roughen the bevel distance at random
    BYTE grout[3] = {0, 0, 0};        // blue, green, red
    BYTE light[3] = {0, 0, 0};
};

// Bevel shade at (px, py) from the edge records of the tile being drawn:
// a quarter of the summed lit values of the edges near it.  A rough bevel
// draws one random number per record.
double BevelShade(const TileCanvas& cv, const TileEdge* edges, int count, double px, double py);

// Working arrays of the drawing, kept by the caller between tiles.
struct TileScratch {
    TileSpans spans;
    std::vector<int32_t> coverage;  // per subpixel column
    std::vector<double> across;     // (x - edge x) * nx per edge and column
};

// Draws a polygon with a tile colour (blue, green, red).
void DrawTile(const TileCanvas& cv, const TilePolygon& p, const BYTE colour[3], TileScratch& scratch);
