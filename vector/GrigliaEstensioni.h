// A uniform grid over rectangles, for point queries: which rectangles,
// widened by a margin, may hold a point. Each rectangle is listed in every
// cell its widened rectangle meets, so a point looks at one cell only and
// meets each candidate once. An empty rectangle (an extent never computed)
// is a candidate everywhere, as the linear scans it replaces treated it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Estensione.h"

class CGrigliaEstensioni {
public:
    // ids are the positions in rects; margin widens every rectangle.
    void Costruisci(const std::vector<CEstensione>& rects, double margin)
    {
        m_margin = margin;
        m_rects = rects;
        m_always.clear();
        m_start.clear();
        m_items.clear();
        CEstensione all;
        double sumW = 0, sumH = 0;
        int n = 0;
        for (size_t i = 0; i < rects.size(); ++i) {
            const CEstensione& e = rects[i];
            if (e.IsVuota() || !std::isfinite(e.xmin) || !std::isfinite(e.xmax) || !std::isfinite(e.ymin) ||
                !std::isfinite(e.ymax)) {
                m_always.push_back(static_cast<int>(i));
                continue;
            }
            all.Estendi(e.xmin - margin, e.ymin - margin);
            all.Estendi(e.xmax + margin, e.ymax + margin);
            sumW += e.xmax - e.xmin + 2 * margin;
            sumH += e.ymax - e.ymin + 2 * margin;
            ++n;
        }
        m_nx = m_ny = 0;
        if (n == 0) return;
        m_x0 = all.xmin;
        m_y0 = all.ymin;
        const double w = std::max(all.xmax - all.xmin, 1e-300), h = std::max(all.ymax - all.ymin, 1e-300);
        // About one rectangle per cell, and cells no smaller than a
        // rectangle, so that each is listed in a few cells only.
        double cell = std::sqrt(w * h / n);
        cell = std::max({cell, sumW / n, sumH / n, 1e-300});
        const double cap = 4.0 * n + 16;
        m_nx = static_cast<int>(std::min(std::ceil(w / cell), cap));
        m_ny = static_cast<int>(std::min(std::ceil(h / cell), cap));
        m_nx = std::max(m_nx, 1);
        m_ny = std::max(m_ny, 1);
        while (static_cast<double>(m_nx) * m_ny > cap) {
            m_nx = std::max(1, (m_nx + 1) / 2);
            m_ny = std::max(1, (m_ny + 1) / 2);
        }
        m_cw = w / m_nx;
        m_ch = h / m_ny;
        // Two passes: counts, then the items cell by cell.
        std::vector<uint32_t> count(static_cast<size_t>(m_nx) * m_ny + 1, 0);
        auto range = [&](const CEstensione& e, int& i0, int& i1, int& j0, int& j1) {
            i0 = Cella(e.xmin - margin, m_x0, m_cw, m_nx);
            i1 = Cella(e.xmax + margin, m_x0, m_cw, m_nx);
            j0 = Cella(e.ymin - margin, m_y0, m_ch, m_ny);
            j1 = Cella(e.ymax + margin, m_y0, m_ch, m_ny);
        };
        for (size_t i = 0; i < rects.size(); ++i) {
            if (IsAlways(i)) continue;
            int i0, i1, j0, j1;
            range(rects[i], i0, i1, j0, j1);
            for (int j = j0; j <= j1; ++j)
                for (int k = i0; k <= i1; ++k) ++count[static_cast<size_t>(j) * m_nx + k + 1];
        }
        for (size_t c = 1; c < count.size(); ++c) count[c] += count[c - 1];
        m_start = count;
        m_items.resize(count.back());
        std::vector<uint32_t> at(count.begin(), count.end() - 1);
        for (size_t i = 0; i < rects.size(); ++i) {
            if (IsAlways(i)) continue;
            int i0, i1, j0, j1;
            range(rects[i], i0, i1, j0, j1);
            for (int j = j0; j <= j1; ++j)
                for (int k = i0; k <= i1; ++k) m_items[at[static_cast<size_t>(j) * m_nx + k]++] = static_cast<int>(i);
        }
    }

    // Calls f(id) for every rectangle whose widened extent holds (x, y),
    // until f answers true; answers whether some call did.
    template <class F>
    bool Visita(double x, double y, F&& f) const
    {
        for (int id : m_always)
            if (f(id)) return true;
        if (m_nx == 0) return false;
        const double fx = (x - m_x0) / m_cw, fy = (y - m_y0) / m_ch;
        if (!(fx >= 0 && fy >= 0 && fx <= m_nx && fy <= m_ny)) return false;
        const int i = std::min(static_cast<int>(fx), m_nx - 1), j = std::min(static_cast<int>(fy), m_ny - 1);
        const size_t c = static_cast<size_t>(j) * m_nx + i;
        for (uint32_t k = m_start[c]; k < m_start[c + 1]; ++k) {
            const int id = m_items[k];
            const CEstensione& e = m_rects[id];
            if (x < e.xmin - m_margin || x > e.xmax + m_margin || y < e.ymin - m_margin || y > e.ymax + m_margin)
                continue;
            if (f(id)) return true;
        }
        return false;
    }

    // Calls f(id) once for every rectangle whose widened extent meets the
    // rectangle given (touching counts), until f answers true; answers
    // whether some call did. Not for concurrent use of one grid.
    template <class F>
    bool VisitaRettangolo(const CEstensione& r, F&& f) const
    {
        for (int id : m_always)
            if (f(id)) return true;
        if (m_nx == 0 || r.IsVuota()) {
            // An empty query rectangle meets every rectangle, as the scans
            // that test extents only when both are known.
            if (r.IsVuota())
                for (size_t i = 0; i < m_rects.size(); ++i)
                    if (!IsAlways(i) && f(static_cast<int>(i))) return true;
            return false;
        }
        if (r.xmax < m_x0 || r.ymax < m_y0 || r.xmin > m_x0 + m_cw * m_nx || r.ymin > m_y0 + m_ch * m_ny) return false;
        const int i0 = Cella(r.xmin, m_x0, m_cw, m_nx), i1 = Cella(r.xmax, m_x0, m_cw, m_nx);
        const int j0 = Cella(r.ymin, m_y0, m_ch, m_ny), j1 = Cella(r.ymax, m_y0, m_ch, m_ny);
        if (m_seen.size() != m_rects.size()) m_seen.assign(m_rects.size(), 0);
        if (++m_stamp == 0) {
            std::fill(m_seen.begin(), m_seen.end(), 0);
            m_stamp = 1;
        }
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i) {
                const size_t c = static_cast<size_t>(j) * m_nx + i;
                for (uint32_t k = m_start[c]; k < m_start[c + 1]; ++k) {
                    const int id = m_items[k];
                    if (m_seen[id] == m_stamp) continue;
                    m_seen[id] = m_stamp;
                    const CEstensione& e = m_rects[id];
                    if (r.xmax < e.xmin - m_margin || r.xmin > e.xmax + m_margin || r.ymax < e.ymin - m_margin ||
                        r.ymin > e.ymax + m_margin)
                        continue;
                    if (f(id)) return true;
                }
            }
        return false;
    }

private:
    static int Cella(double v, double v0, double size, int n)
    {
        const double f = (v - v0) / size;
        if (!(f > 0)) return 0;
        return std::min(static_cast<int>(f), n - 1);
    }
    bool IsAlways(size_t i) const { return std::binary_search(m_always.begin(), m_always.end(), static_cast<int>(i)); }

    double m_margin = 0, m_x0 = 0, m_y0 = 0, m_cw = 1, m_ch = 1;
    int m_nx = 0, m_ny = 0;
    std::vector<CEstensione> m_rects;
    std::vector<int> m_always;
    std::vector<uint32_t> m_start, m_items;
    mutable std::vector<uint32_t> m_seen;
    mutable uint32_t m_stamp = 0;
};
