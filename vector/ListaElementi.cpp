#include "ListaElementi.h"

// Which computed fields each kind of list fills in.
int CListaArchi::IsCampoCalcolatoValido(int type) const
{
    switch (type) {
    case 501: case 506: case 507: case 508: case 509: case 510: case 511:
        return 1;
    default:
        return 0;
    }
}

int CListaPoligoni::IsCampoCalcolatoValido(int type) const
{
    switch (type) {
    case 502: case 503: case 504: case 505: case 506: case 507: case 510:
        return 1;
    default:
        return 0;
    }
}

int CListaPunti::IsCampoCalcolatoValido(int type) const
{
    switch (type) {
    case 502: case 503: case 504: case 505: case 506: case 507: case 510:
        return 1;
    case 512:
        return HaZ ? 1 : 0;
    case 513:
        return HaM ? 1 : 0;
    default:
        return 0;
    }
}
