// The steps of the mosaic before the tiles are drawn: the gradient and
// edge-strength maps of the area and the vertex grid with its moves.
#pragma once

#include "filters/tile_polygon.h"

#include <cstdint>
#include <vector>

// Three W x H maps, one byte per area pixel, row by row from the area's
// lowest row: horizontal and vertical gradients (128: no change) and the
// edge strength.
struct MosaicMaps {
    LONG x0 = 0, y0 = 0;
    int64_t W = 0, H = 0;
    std::vector<BYTE> hgrad, vgrad, strength;
    size_t at(int64_t x, int64_t y) const { return static_cast<size_t>((y - y0) * W + (x - x0)); }
};

// Builds the maps of the frame's area from its source, using the copy's
// area as the filters' intermediate store, and reports the filter lines
// through cb.  The area must not be empty.
void BuildMosaicMaps(const EffectFrame& f, ProgressProc cb, MosaicMaps& maps);

// Tile corners addressed by grid row i (-1 ... NR) and column j
// (first_col ... first_col + pitch - 1).
struct VertexGrid {
    int64_t NR = 0, NC = 0;
    int64_t col_step = 1;  // 1 for square tiles, 2 for hexagonal ones
    int64_t first_col = -1, pitch = 0;
    std::vector<TilePoint> points;
    TilePoint& at(int64_t i, int64_t j) { return points[static_cast<size_t>((i + 1) * pitch + (j - first_col))]; }
};

// Square corners T apart, from half a tile inside the area's corner.
void BuildSquareGrid(const EffectFrame& f, int64_t T, VertexGrid& g);
// Zigzag rows t apart for hexagonal tiles of size t.
void BuildHexGrid(const EffectFrame& f, double t, VertexGrid& g);
// Jitters every vertex by up to T / 4 times rnd^(1/4) (two random draws), or
// puts it on the strongest edge pixel of the window around it.
void MoveVertices(const EffectFrame& f, const MosaicMaps& maps, int64_t T, double rnd, VertexGrid& g);

// The outline of tile (i, j), counter-clockwise: a square of four corners,
// or a hexagon of six, pointing up or down by the parity of j / 2.
TilePolygon TileOutline(VertexGrid& g, bool square, int64_t i, int64_t j);
