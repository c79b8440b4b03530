#include "QzimageSaveDlg.h"
