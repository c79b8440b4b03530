// The scope object callers use to make the vector library's texts current.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "QzorxResourceState.h"

namespace {
const char* OtherTable(unsigned id)
{
    return id == 30646 ? "other" : nullptr;
}
}  // namespace

TEST(QzorxResourceState, MakesTheLibraryTextsCurrentAndPutsThePreviousBack)
{
    // Exported under its own name from the library.
    EXPECT_NE(dlsym(RTLD_DEFAULT, "_ZN19CQzorxResourceStateC1Ev"), nullptr);
    EXPECT_NE(dlsym(RTLD_DEFAULT, "_ZN19CQzorxResourceStateD1Ev"), nullptr);

    const QzorxStringTableLookup before = QzorxSetCurrentStringTable(&OtherTable);
    EXPECT_EQ(QzorxLoadResourceString(30646).str(), "other");
    {
        CQzorxResourceState outer;
        EXPECT_EQ(QzorxLoadResourceString(30646).str(), "Shapefile");
        EXPECT_EQ(QzorxLoadResourceString(30649).str(),
                  "File Orbal data source info (*.ors)|*.ors|Tutti i file (*.*)|*.*||");
        EXPECT_EQ(QzorxLoadResourceString(1).str(), "");
        QzorxSetCurrentStringTable(nullptr);
        {
            CQzorxResourceState inner;
            EXPECT_EQ(QzorxLoadResourceString(30641).str(), "Oracle");
            // Assignment takes over what the other scope puts back.
            inner = outer;
        }
        EXPECT_EQ(QzorxLoadResourceString(30646).str(), "other");
        QzorxSetCurrentStringTable(nullptr);
    }
    EXPECT_EQ(QzorxLoadResourceString(30646).str(), "other");
    QzorxSetCurrentStringTable(before);
}
