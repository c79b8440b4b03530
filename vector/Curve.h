// Smooth curves through the vertices of arcs and polygon rings.
#pragma once

class CArco;
class CPoligono;
class CQzgeomCurve2dInfo;

void CurvaArco(CArco& arco, const CQzgeomCurve2dInfo& settings);
void RuotaAnello(CArco& arco, int k);
void CurvaArcoChiuso(CArco& arco, const CQzgeomCurve2dInfo& settings);
void CurvaPoligono(CPoligono& poligono, const CQzgeomCurve2dInfo& settings);
