// A named square kernel applied in place to 24-bit pixel rows (blue, green,
// red), with one colour that is neither changed nor mixed into its
// neighbours; and the image resize that smooths with it first.
#pragma once

#include <vector>

#include "CString.h"
#include "Qzimage.h"

using BOOL = int;

class CConvolutionFilter {
public:
    CConvolutionFilter();
    CConvolutionFilter(const CConvolutionFilter&) = default;
    CConvolutionFilter& operator=(const CConvolutionFilter&) = default;

    // An odd side: an identity kernel of that side; FALSE for an even one.
    BOOL SetSize(int size);
    // size x size weights in row order; the number copied.
    int SetValues(const double* values);
    void SetValue(int row, int column, double weight);
    double GetValue(int row, int column) const;
    // Every pixel from the pixels as they were before the pass, borders
    // repeated outwards. red/green/blue is the colour to leave alone (-1:
    // none). FALSE when the work buffer cannot be had or the rows are not
    // 24-bit rows of that width.
    BOOL Apply(unsigned char* rows, int width, int height, int stride, int red, int green, int blue) const;

    int GetSize() const { return m_size; }

    int m_ready = 0;
    CString m_name;
    CString m_text;
    double m_bias = 0.0;
    double m_divisor = 1.0;

    // The two kernels the textures use.
    static CConvolutionFilter Gaussian3x3();
    static CConvolutionFilter Gaussian5x5();

private:
    int m_size = 3;
    std::vector<double> m_weights;
};

// Resizes src into dst. filter -1: a plain resize keeping the colour; 1 or 2:
// the 3x3 or 5x5 Gaussian on a copy of the source first; other values: a
// plain resize without the colour. 1 when the source already has the size
// (dst untouched), else the image library's result.
int ResizeImageFiltered(QzimageHandle dst, int width, int height, QzimageHandle src, int mode, int filter, int red,
                        int green, int blue);
