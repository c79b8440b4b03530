// Keyboard flight: one command per key-down, continuous moves and turns on
// every tick while keys are held (with the joystick's and the mouse's turn
// rates), and keyboard editing of one selected object of the program's VRML
// theme.
#pragma once

#include <cstdint>
#include <map>
#include <string>

using BOOL = int;

class CScene;
class CFlyInput;
class CMouseDrive;
class CModel;

// The asynchronous key state the editing reads: Space, Up, Down, Delete, X,
// Y, Z, S, R.
struct CEditKeys {
    bool space = false, up = false, down = false, del = false;
    bool x = false, y = false, z = false, s = false, r = false;
};

class CFlyKeyboard {
public:
    enum { KIND_NONE = 0, KIND_LABEL = 4, KIND_VRML = 6 };

    BOOL OnKeyDown(int key, int repeatCount, uint32_t flags, CScene* scene, CFlyInput* flyInput);
    BOOL OnTick(CScene* scene, CFlyInput* flyInput, CMouseDrive* mouseDrive, const std::map<int, int>& pressedKeys);
    // An identify click with Insert held: selects an object of a VRML theme
    // (type 6); any other type only clears the selection.
    BOOL SelectObject(int themeType, CScene* scene, CModel* model, const char* theme, int key);
    BOOL EditVrmlObject(CScene* scene, const CEditKeys& keys);
    BOOL StepLabel(CScene* scene, const CEditKeys& keys);

    int GetKind() const { return m_nKind; }
    const std::string& GetTheme() const { return m_strTheme; }
    int GetKey() const { return m_nKey; }
    CModel* GetModel() const { return m_pModel; }

    // The yaw rate of the last turning tick, shared by every viewer.
    static double RememberedYawRate();
    static void SetRememberedYawRate(double rate);

private:
    int m_nKind = KIND_NONE;
    std::string m_strTheme;
    int m_nKey = 0;
    CModel* m_pModel = nullptr;
};
