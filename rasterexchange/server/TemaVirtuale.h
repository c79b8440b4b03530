// One TemiVirtuali row: a theme that stands for up to ten member themes,
// each serving up to its largest scale denominator.
#pragma once

class CTemaVirtuale {
public:
    CTemaVirtuale() { Reset(); }
    void Reset();

    // The member for a wanted ground size of one pixel (theme units), or -1.
    long ThemeForScale(double groundResolution) const;

    long IDTemaVirtuale;
    double MetriPerUnita;
    long IDTema[10];
    double ScalaMax[10];
    double PixelSize;  // metres per display pixel, from the connection
};
