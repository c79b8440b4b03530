// The two file outputs of the conversions: a shapefile with its ".ndx" index,
// and a native vector file set.
#pragma once

#include "ConversionFlow.h"
#include "OrbalWriter.h"
#include "ShapeWriter.h"

// Which field-list changes an output makes for its input.
enum class FieldRemoval {
    None,
    // GeoDatabase inputs: the stored lengths and areas go, without a word.
    Silent,
    // The named columns go, each with its text on console and log.
    Announced,
};

class CShapefileDestination : public CConversionDestination {
public:
    // databaseInput: the closing and opening texts of the GeoDatabase inputs.
    CShapefileDestination(const char* path, bool databaseInput);

    // The columns removed, and how.
    FieldRemoval m_Removal = FieldRemoval::None;
    std::vector<CString> m_Removed;

    // A GeoDatabase input's stored lengths and areas leave the output
    // without a word.
    void DropDatabaseColumns();

    // SHP2SHP only.
    int m_nOutputMode = SHAPE_OUTPUT_ASINPUT;
    CString m_strAttributeZ, m_strAttributeM;

    void InputOpened(COrbalDatasetSource& reader) override;
    void PrepareFields(CArray<_ADO_FIELD>& fields) override;
    bool Accept(const ConversionSource& source) override;
    bool Create(CArray<_ADO_FIELD>& fields, const ConversionSource& source) override;
    const char* OpenFailureText() const override;
    void PrepareFeature(COrbalDatasetSource& reader, CMap<CString, COleVariant>& map) override;
    bool Write(COrbalDatasetSource& reader, CMap<CString, COleVariant>& map) override;
    bool End() override;
    const char* CloseFailureText() const override;
    CString ClosingText(long added) const override;

    // The code SHP2SHP writes for an input code in an output mode; SHP_NULL
    // when the mode cannot convert that kind of input.
    static EnumShapeType OutputShapeType(int mode, EnumShapeType input);

private:
    CString m_strPath;
    bool m_bDatabaseInput;
    CShapeWriter m_Writer;
    ConversionSource m_Source;
    // SHP2SHP's preparation, made when the input is known.
    bool m_bMeanZ = false, m_bMeanM = false;
    bool m_bRewriteZ = false, m_bRewriteM = false;
    bool m_bZFromAttribute = false, m_bMFromAttribute = false;
};

class COrbalDestination : public CConversionDestination {
public:
    COrbalDestination(const char* path, bool databaseInput);

    FieldRemoval m_Removal = FieldRemoval::None;
    std::vector<CString> m_Removed;

    // A GeoDatabase input's stored lengths and areas, and a column under the
    // set's own counter name, leave the output without a word.
    void DropDatabaseColumns();

    void PrepareFields(CArray<_ADO_FIELD>& fields) override;
    bool Create(CArray<_ADO_FIELD>& fields, const ConversionSource& source) override;
    const char* OpenFailureText() const override;
    bool Write(COrbalDatasetSource& reader, CMap<CString, COleVariant>& map) override;
    bool End() override;
    const char* CloseFailureText() const override;
    CString ClosingText(long added) const override;

    // The step of the set's coordinates for an extent: 5e-10 of the width
    // while the height stays within the steps that width allows, else of the
    // larger side; never below 5e-10.
    QZORX_API static double Resolution(double width, double height);

private:
    CString m_strPath;
    bool m_bDatabaseInput;
    COrbalWriter m_Writer;
};

// Removes the entries of those names (without regard to case); with
// announce, each removal is told on console and log.
void RemoveFields(CArray<_ADO_FIELD>& fields, const std::vector<CString>& names, bool announce);
