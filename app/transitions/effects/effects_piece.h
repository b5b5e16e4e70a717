#pragma once

#include <QPainterPath>

namespace qb::effects {

// Columns and rows of the jigsaw.
constexpr int kPuzzleColumns = 6;
constexpr int kPuzzleRows = 4;

// The outline of the jigsaw piece at (column, row) of the 6 x 4 grid, in the piece's own
// coordinates: its cell of cellWidth x cellHeight expanded by the tab radius r on every side,
// so the cell spans r..r + cellWidth and r..r + cellHeight. Every edge shared with another
// cell carries a half-circle of radius r at its middle, a tab bulging out on one side and the
// matching socket on the other; edges on the grid's border are straight. Traced clockwise on
// screen from (r, r).
QPainterPath puzzlePath(int column, int row, double cellWidth, double cellHeight, double r);

} // namespace qb::effects
