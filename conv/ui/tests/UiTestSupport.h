// Shared by the dialog tests: an off-screen application and a catalogue of
// our own with the label kinds the definition dialog tells apart.
#pragma once

#include <string>

class QApplication;

QApplication* TestApp();

// Copies the shipped catalogue into dir and gives the transverse Mercator
// projection (9) the labels "Abc", "", "XXX0.9996", "XXX", then its own.
// Answers the new file's path.
std::string MakeTestCatalogue(const std::string& dir);
