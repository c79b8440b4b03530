/*
 * Builds a modal dialog for choosing an AVI encoder, a quality and a key-frame interval, starting
 * from the caller's values. A row in the list has the same index as its entry in m_encoders, and
 * that is how the selected row is turned back into a codec code. OK goes through accept(), which
 * tries the choice on the given width, height and rate and closes the dialog only when the encoder
 * opens. The caller reads the choice after exec() has returned.
 */
#include "VideoCompressionDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "AviStreamWriter.h"

CVideoCompressionDlg::CVideoCompressionDlg(QWidget* parent, int width, int height, int rate, uint32_t fourcc,
                                           uint32_t quality, uint32_t keyFrameEvery)
    : QDialog(parent), m_encoders(ListAviEncoders()), m_width(width), m_height(height), m_rate(rate)
{
    setObjectName("VideoCompressionDlg");
    setWindowTitle(QStringLiteral("Compressione video"));
    setModal(true);

    m_list = new QTreeWidget(this);
    m_list->setObjectName("encoders");
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({QStringLiteral("Compressore"), QStringLiteral("Codice")});
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    int selected = 0;
    for (size_t i = 0; i < m_encoders.size(); ++i) {
        const AviEncoderInfo& e = m_encoders[i];
        // Rows are appended in the order of m_encoders and the tree is left unsorted. Sorting it
        // would break the lookup by row in ChosenFourcc().
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(0, QString::fromStdString(e.description));
        item->setText(1, QString::fromStdString(FourccText(e.fourcc)));
        item->setToolTip(0, QString::fromStdString(e.name));
        // An exact code match takes the selection whenever it is met. A match by the mapped
        // encoder's name counts only while row 0 is selected, so it cannot displace an exact match
        // found further down.
        if (e.fourcc == fourcc || (MapAviCodec(fourcc).encoder == e.name && selected == 0))
            selected = static_cast<int>(i);
    }
    if (m_list->topLevelItemCount() > 0) m_list->setCurrentItem(m_list->topLevelItem(selected));

    m_qualitySlider = new QSlider(Qt::Horizontal, this);
    m_qualitySlider->setRange(0, 10000);
    m_qualitySlider->setPageStep(500);
    m_quality = new QSpinBox(this);
    m_quality->setObjectName("quality");
    m_quality->setRange(0, 10000);
    // The two controls drive each other. The loop ends because setValue() emits nothing when the
    // value is unchanged.
    connect(m_qualitySlider, &QSlider::valueChanged, m_quality, &QSpinBox::setValue);
    connect(m_quality, qOverload<int>(&QSpinBox::valueChanged), m_qualitySlider, &QSlider::setValue);
    // Set after the connections so that the slider follows. The comparison is made before the
    // cast, so a huge unsigned value becomes 10000 and not a negative int.
    m_quality->setValue(quality <= 10000 ? static_cast<int>(quality) : 10000);

    m_keyFrames = new QCheckBox(QStringLiteral("Fotogramma chiave ogni"), this);
    m_keyFrames->setObjectName("keyFrames");
    m_keyFrameEvery = new QSpinBox(this);
    m_keyFrameEvery->setObjectName("keyFrameEvery");
    m_keyFrameEvery->setRange(1, 9999);
    m_keyFrameEvery->setSuffix(QStringLiteral(" fotogrammi"));
    m_keyFrames->setChecked(keyFrameEvery > 0);
    // With 0 or more than 9999 the box shows 15; for 0 it is also disabled, and 15 is what the
    // user gets on ticking the check box.
    m_keyFrameEvery->setValue(keyFrameEvery > 0 && keyFrameEvery <= 9999 ? static_cast<int>(keyFrameEvery) : 15);
    // The check box was set before toggled was connected, so the first enabled state has to be
    // applied by hand.
    m_keyFrameEvery->setEnabled(m_keyFrames->isChecked());
    connect(m_keyFrames, &QCheckBox::toggled, m_keyFrameEvery, &QSpinBox::setEnabled);

    m_message = new QLabel(this);
    m_message->setObjectName("message");
    m_message->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CVideoCompressionDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CVideoCompressionDlg::reject);

    auto* settings = new QGridLayout;
    settings->addWidget(new QLabel(QStringLiteral("Qualità:"), this), 0, 0);
    settings->addWidget(m_qualitySlider, 0, 1);
    settings->addWidget(m_quality, 0, 2);
    settings->addWidget(m_keyFrames, 1, 0);
    settings->addWidget(m_keyFrameEvery, 1, 1, 1, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Compressore:"), this));
    layout->addWidget(m_list, 1);
    layout->addLayout(settings);
    layout->addWidget(m_message);
    layout->addWidget(buttons);
    resize(460, 380);
}

uint32_t CVideoCompressionDlg::ChosenFourcc() const
{
    const int row = m_list->currentItem() ? m_list->indexOfTopLevelItem(m_list->currentItem()) : -1;
    // Gives 0 when no row is current.
    return row >= 0 && static_cast<size_t>(row) < m_encoders.size() ? m_encoders[static_cast<size_t>(row)].fourcc : 0;
}

uint32_t CVideoCompressionDlg::ChosenQuality() const { return static_cast<uint32_t>(m_quality->value()); }

uint32_t CVideoCompressionDlg::ChosenKeyFrameEvery() const
{
    return m_keyFrames->isChecked() ? static_cast<uint32_t>(m_keyFrameEvery->value()) : 0;
}

void CVideoCompressionDlg::accept()
{
    if (!m_list->currentItem()) {
        m_message->setText(QStringLiteral("Scegliere un compressore."));
        return;
    }
    std::string why;
    // An unticked interval is passed as 0. On failure the dialog stays open with the reason, so
    // another encoder can be tried.
    if (CAviStreamWriter::TryEncoder(ChosenFourcc(), ChosenQuality(), static_cast<int>(ChosenKeyFrameEvery()), m_width,
                                     m_height, m_rate, &why) != AVIERR_OK) {
        m_message->setText(QStringLiteral("Il compressore scelto non accetta questo filmato (%1).")
                               .arg(QString::fromStdString(why)));
        return;
    }
    QDialog::accept();
}
