// The loops the feature sources run over the hits of a range search. In
// each, at(i, &number) moves the reader to hit i and gives its record number;
// false passes the hit over (one outside the filter, say).
#pragma once

#include <cstddef>

namespace vortana::hits {

// Hands each hit to each(number) until it answers 0.
template <class At, class Each>
void WhileEach(size_t count, At at, Each each)
{
    for (size_t i = 0; i < count; ++i) {
        int number = 0;
        if (!at(i, &number)) continue;
        if (!each(number)) break;
    }
}

// 1 as soon as test(number) passes for a hit (the rest are not visited), else 0.
template <class At, class Test>
int First(size_t count, At at, Test test)
{
    for (size_t i = 0; i < count; ++i) {
        int number = 0;
        if (!at(i, &number)) continue;
        if (test(number)) return 1;
    }
    return 0;
}

// 1 when test(number) passes for any hit, else 0; every hit is tested.
template <class At, class Test>
int Any(size_t count, At at, Test test)
{
    int any = 0;
    for (size_t i = 0; i < count; ++i) {
        int number = 0;
        if (!at(i, &number)) continue;
        if (test(number)) any = 1;
    }
    return any;
}

// The number of the hit whose distance() is least and below none, or -1;
// best gets that distance (none when no hit is nearer).
template <class At, class Distance>
int Nearest(size_t count, At at, Distance distance, double none, double* best)
{
    double least = none;
    int winner = -1;
    for (size_t i = 0; i < count; ++i) {
        int number = 0;
        if (!at(i, &number)) continue;
        const double d = distance();
        if (d < least) {
            least = d;
            winner = number;
        }
    }
    if (best) *best = least;
    return winner;
}

// A rectangle as a closed ring of one part, for selections by rectangle.
struct RectRing {
    double x[5];
    double y[5];
    int sizes[1] = {5};
    RectRing(double xmin, double ymin, double xmax, double ymax)
        : x{xmin, xmax, xmax, xmin, xmin}, y{ymin, ymin, ymax, ymax, ymin}
    {
    }
};

}  // namespace vortana::hits
