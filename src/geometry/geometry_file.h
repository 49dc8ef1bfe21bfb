// The geometry file: the lenslet grid of one camera unit as a JSON object of numbers. The
// five grid keys are required; the sizes are optional: the sensor size defaults to the
// built-in camera's, and the lenslet counts and output size to the built-in ones scaled to
// the sensor size.
#pragma once

#include <string>

#include "geometry/geometry.h"

// Largest grid tilt a file may give, radians. With the built-in lenslet counts a grid
// centred on the sensor still covers it (see grid_problem) up to about this tilt.
constexpr double max_rotation = 0.006;

// Reads a geometry file. Throws RunError(exit_usage) with one line naming the file and the
// key when the file is missing, not a regular file, larger than 1 MiB, not strict JSON
// (comments, trailing commas or text after the object are refused), not a flat object,
// misses a grid key, holds an unknown or repeated key, a value that is not a finite number
// (or not a whole one for a size), or a grid out of sense (see grid_problem).
Geometry read_geometry_file(const std::string& path);

// Empty if the grid is usable, else the refusal naming the keys: a pitch not positive or
// above 1000 px, |rotation| above max_rotation, lenslets that leave an edge of the sensor
// uncovered by more than covered_margin pitches (naming the edge and by how much), or more
// lenslets than the sensor holds.
std::string grid_problem(const Geometry& g);

// The lenslet counts and output size of a sensor: the built-in camera's, scaled by the
// sensor's size against the built-in one (exactly the built-in ones for its size).
void derive_sizes(Geometry& g);

// The file's text for g: the five grid keys with every digit of each double, then each size
// that differs from what derive_sizes gives for the sensor.
std::string geometry_json(const Geometry& g);

// Writes geometry_json(g) to path atomically; throws RunError(exit_output) naming the file.
void write_geometry_file(const std::string& path, const Geometry& g);
