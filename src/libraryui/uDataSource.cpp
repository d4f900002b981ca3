/*
 * Builds the data source panel: search filters and a jingle palette choice for the database, and a
 * folder tree for the disk. The widgets are made by the first Build; until then the readers return
 * empty values. Filter controls end in Changed, which restarts one delay timer that raises
 * OnFilterChange, while FUpdating mutes the handlers when code fills the controls. Folders are
 * listed in jobs: each gets its paths as plain text, and its result function finds the node again
 * by path before adding children. Item 0 of a filter list stands for no choice, whatever its
 * caption.
 */
#include "uDataSource.h"

#include "core/uCollation.h"
#include "core/uLanguage.h"
#include "core/uUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSet>
#include <QStorageInfo>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <utility>

namespace vopa {

namespace {

constexpr int kDelayMs = 250;
constexpr int kPathRole = Qt::UserRole + 1;   // full path of a top-level node
constexpr int kListedRole = Qt::UserRole + 2; // children were listed

// The captions the panel translates: nl, fr, en, de.
const std::array<std::array<const char*, 4>, 18> kCaptions = {{
    {"DATABRON", "SOURCE DE DONNÉES", "DATA SOURCE", "DATENQUELLE"},
    {"Vernieuw", "Actualiser", "Refresh", "Aktualisieren"},
    {"MAPPEN", "DOSSIERS", "FOLDERS", "ORDNER"},
    {"ZOEKEN", "RECHERCHER", "SEARCH", "SUCHEN"},
    {"Wissen", "Effacer", "Clear", "Leeren"},
    {"Exacte match", "Correspondance exacte", "Exact match", "Übereinstimmung exakt"},
    {"Inclusief inhoud tekstvelden", "Inclure le contenu des champs texte", "Include text field contents",
     "Inhalte der Textfelder einschließen"},
    {"MUZIEK", "MUSIQUE", "MUSIC", "MUSIK"},
    {"Taal", "Langue", "Language", "Sprache"},
    {"Nationaliteit", "Nationalité", "Nationality", "Nationalität"},
    {"Stem", "Voix", "Voice", "Stimme"},
    {"Jaar", "Année", "Year", "Jahr"},
    {"JINGLES", "JINGLES", "JINGLES", "JINGLES"},
    {"Categorie", "Catégorie", "Category", "Kategorie"},
    {"Energie", "Énergie", "Energy", "Energie"},
    {"JINGLEPALET", "PALETTE DE JINGLES", "JINGLE PALETTE", "JINGLE-PALETTE"},
    {"Groep", "Groupe", "Group", "Gruppe"},
    {"Palet", "Palette", "Palette", "Palette"},
}};

// ApplyLanguage passes the text now on show, which after an earlier call can be in any of the four
// languages, so a row has to hold them all. A row that yields the same text counts as no match and
// the search goes on; captions in no row, such as "Genre" or "BPM", stay as they are.
QString TranslateCaption(const QString& AText)
{
    for (const auto& row : kCaptions) {
        const QString result = LangTextIfKnown(AText, QString::fromUtf8(row[0]), QString::fromUtf8(row[1]),
                                               QString::fromUtf8(row[2]), QString::fromUtf8(row[3]));
        if (result != AText)
            return result;
    }
    return AText;
}

QString FromHint()
{
    return LangText(QStringLiteral("Van"), QStringLiteral("De"), QStringLiteral("From"),
                    QStringLiteral("Von"));
}

QString ToHint()
{
    return LangText(QStringLiteral("Tot"), QStringLiteral("À"), QStringLiteral("To"), QStringLiteral("Bis"));
}

QString SecondsHint()
{
    return LangText(QStringLiteral("seconden"), QStringLiteral("secondes"), QStringLiteral("seconds"),
                    QStringLiteral("Sekunden"));
}

QString SearchHint()
{
    return LangText(QStringLiteral("Zoekterm (artiest, titel, jinglenaam)..."),
                    QStringLiteral("Recherche (artiste, titre, nom du jingle)..."),
                    QStringLiteral("Search (artist, title, jingle name)..."),
                    QStringLiteral("Suche (Künstler, Titel, Jingle-Name)..."));
}

// The caller gets the label back and, through ARow, the whole row, which Build needs to hide the
// palette heading and to add a button to the search heading. The row's layout must stay a
// QHBoxLayout, because Build casts it.
QLabel* SectionHeader(QWidget* AParent, QVBoxLayout* ALayout, const QString& ACaption,
                      QWidget** ARow = nullptr)
{
    auto* row = new QWidget(AParent);
    row->setFixedHeight(26);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(12, 6, 14, 0);
    auto* label = new QLabel(ACaption, row);
    QFont f = label->font();
    f.setPixelSize(15);
    f.setBold(true);
    label->setFont(f);
    h->addWidget(label, 1);
    ALayout->addWidget(row);
    if (ARow)
        *ARow = row;
    return label;
}

QComboBox* MakeChoice(QWidget* AParent)
{
    auto* combo = new QComboBox(AParent);
    combo->setEditable(false);
    combo->setMaxVisibleItems(20);
    // The width follows a fixed minimum of characters, not the longest entry, so long names from
    // the lists do not widen the panel.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(4);
    return combo;
}

QLineEdit* MakeNumber(QWidget* AParent, int ADigits, const QString& AHint)
{
    auto* edit = new QLineEdit(AParent);
    edit->setMaxLength(ADigits);
    // Digits only, so no sign or decimal point can be typed; the edit owns the validator. The
    // empty text is allowed and read as 0 by Filter.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    edit->setPlaceholderText(AHint);
    return edit;
}

// A label of a grid row: 70 wide, vertically centred, focusing its control.
QLabel* RowLabel(QWidget* AParent, const QString& ACaption, QWidget* ABuddy)
{
    auto* label = new QLabel(ACaption, AParent);
    label->setFixedWidth(70);
    label->setContentsMargins(4, 0, 4, 0);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    if (ABuddy)
        label->setBuddy(ABuddy);
    return label;
}

// A grid row of height 31: label, control, label, control (the second pair may be missing).
QWidget* GridRow(QWidget* AParent, QVBoxLayout* ALayout, const QString& ALabel1, QWidget* AControl1,
                 const QString& ALabel2 = {}, QWidget* AControl2 = nullptr, QWidget* ABuddy1 = nullptr,
                 QWidget* ABuddy2 = nullptr)
{
    auto* row = new QWidget(AParent);
    row->setFixedHeight(31);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(8, 0, 8, 0);
    h->setSpacing(0);
    auto addCell = [&](const QString& ACaption, QWidget* AControl, QWidget* ABuddy) {
        // A FromTo cell is no field itself, so its row passes the first edit as buddy; for a
        // single control the control is the buddy.
        h->addWidget(RowLabel(row, ACaption, ABuddy ? ABuddy : AControl));
        auto* cell = new QWidget(row);
        auto* ch = new QHBoxLayout(cell);
        ch->setContentsMargins(0, 3, 6, 3);
        // Setting the parent hands the control over to the row, also a FromTo cell that was made
        // without a parent.
        if (AControl) {
            AControl->setParent(cell);
            ch->addWidget(AControl);
        }
        h->addWidget(cell, 1);
    };
    addCell(ALabel1, AControl1, ABuddy1);
    if (AControl2)
        addCell(ALabel2, AControl2, ABuddy2);
    else {
        // An empty second half of the same size, a 70 wide label and a stretch of 1, keeps the
        // first control as wide as in a full row.
        h->addSpacing(70);
        h->addStretch(1);
    }
    ALayout->addWidget(row);
    return row;
}

// Two edits with a centred "-" between them.
QWidget* FromTo(QLineEdit* AFrom, QLineEdit* ATo)
{
    auto* cell = new QWidget;
    auto* h = new QHBoxLayout(cell);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    AFrom->setParent(cell);
    ATo->setParent(cell);
    auto* dash = new QLabel(QStringLiteral("-"), cell);
    dash->setFixedWidth(16);
    dash->setAlignment(Qt::AlignCenter);
    h->addWidget(AFrom, 1);
    h->addWidget(dash);
    h->addWidget(ATo, 1);
    return cell;
}

// The coloured face that marks the active source: clicks go through to the button below it.
QLabel* SourceFace(QPushButton* AButton)
{
    // The label is a child of the button, lies on top of it and shows a copy of its text, so
    // ApplyLanguage has to copy the text again after translating.
    auto* face = new QLabel(AButton->text(), AButton);
    face->setAlignment(Qt::AlignCenter);
    face->setAutoFillBackground(true);
    face->setStyleSheet(QStringLiteral("QLabel { background-color: #105AB2; color: #FFFFFF; }"));
    face->setFont(AButton->font());
    face->setCursor(Qt::PointingHandCursor);
    face->setAttribute(Qt::WA_TransparentForMouseEvents);
    return face;
}

// Keeps a face inside its button, less a margin of 3 on every side.
class TFaceFitter : public QObject
{
public:
    // The button is both parent and watched object, so the fitter lives as long as the button and
    // Build need not keep the pointer.
    TFaceFitter(QPushButton* AButton, QLabel* AFace) : QObject(AButton), FButton(AButton), FFace(AFace)
    {
        AButton->installEventFilter(this);
        Fit();
    }

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override
    {
        // No layout manages the face, so it is resized by hand. Returning false lets the button
        // handle the event as usual.
        if (AWatched == FButton && (AEvent->type() == QEvent::Resize || AEvent->type() == QEvent::Show))
            Fit();
        return false;
    }

private:
    void Fit() { FFace->setGeometry(FButton->rect().adjusted(3, 3, -3, -3)); }
    QPushButton* FButton;
    QLabel* FFace;
};

} // namespace

QString AllEntryText()
{
    return LangText(QStringLiteral("Alle"), QStringLiteral("Tous"), QStringLiteral("All"),
                    QStringLiteral("Alle"));
}

QString AllGroupsText()
{
    return LangText(QStringLiteral("Alle groepen"), QStringLiteral("Tous les groupes"),
                    QStringLiteral("All groups"), QStringLiteral("Alle Gruppen"));
}

// Only the timer is made here; the widgets wait for Build. The timer runs once per start, so a
// burst of changes ends in a single OnFilterChange.
TDataSourcePanel::TDataSourcePanel(QWidget* AParent) : QWidget(AParent)
{
    FDelay = new QTimer(this);
    FDelay->setSingleShot(true);
    FDelay->setTimerType(Qt::PreciseTimer);
    FDelay->setInterval(kDelayMs);
    connect(FDelay, &QTimer::timeout, this, [this] {
        FDelay->stop();
        Raise(OnFilterChange);
    });
}

TDataSourcePanel::~TDataSourcePanel() = default;

void TDataSourcePanel::Raise(const TNotify& AEvent)
{
    if (AEvent)
        AEvent(this);
}

// Does its work once and is called at the head of the setters that need the widgets. FBuilt is set
// at the start because ApplyLanguage at the end does nothing without it. FUpdating stays true
// while the controls are made and filled.
void TDataSourcePanel::Build()
{
    if (FBuilt)
        return;
    FBuilt = true;
    FUpdating = true;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header: title and refresh button.
    auto* header = new QWidget(this);
    header->setFixedHeight(40);
    auto* hh = new QHBoxLayout(header);
    hh->setContentsMargins(12, 6, 12, 6);
    auto* title = new QLabel(QStringLiteral("DATABRON"), header);
    QFont tf = title->font();
    tf.setPixelSize(15);
    tf.setBold(true);
    title->setFont(tf);
    hh->addWidget(title, 1, Qt::AlignVCenter);
    FRefresh = new QPushButton(QStringLiteral("Vernieuw"), header);
    FRefresh->setFixedWidth(100);
    hh->addWidget(FRefresh);
    outer->addWidget(header);

    // Source bar: database and folders, the active one marked by its face.
    FSourceBar = new QWidget(this);
    FSourceBar->setFixedHeight(30);
    auto* sb = new QHBoxLayout(FSourceBar);
    sb->setContentsMargins(12, 0, 12, 0);
    sb->setSpacing(6);
    FSourceDb = new QPushButton(QStringLiteral("VOPA-DATABASE"), FSourceBar);
    FSourceFolders = new QPushButton(QStringLiteral("MAPPEN"), FSourceBar);
    // Ignoring their own width lets the two buttons share the bar equally, whatever the length of
    // the translated captions.
    FSourceDb->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    FSourceFolders->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    sb->addWidget(FSourceDb, 1);
    sb->addWidget(FSourceFolders, 1);
    FSourceDbFace = SourceFace(FSourceDb);
    FSourceFoldersFace = SourceFace(FSourceFolders);
    new TFaceFitter(FSourceDb, FSourceDbFace);
    new TFaceFitter(FSourceFolders, FSourceFoldersFace);
    outer->addWidget(FSourceBar);

    // Palette section (database mode).
    auto* paletteBox = new QWidget(this);
    auto* pv = new QVBoxLayout(paletteBox);
    pv->setContentsMargins(0, 0, 0, 0);
    pv->setSpacing(0);
    SectionHeader(paletteBox, pv, QStringLiteral("JINGLEPALET"), &FPaletteSection);
    FGroup = MakeChoice(paletteBox);
    FPalette = MakeChoice(paletteBox);
    FPaletteRow = GridRow(paletteBox, pv, QStringLiteral("Groep"), FGroup, QStringLiteral("Palet"), FPalette);
    FGroup->addItem(AllGroupsText());
    FGroup->setEnabled(false);
    outer->addWidget(paletteBox);

    // Search and filters (database mode), scrolling vertically.
    FScroll = new QScrollArea(this);
    FScroll->setFrameShape(QFrame::NoFrame);
    FScroll->setWidgetResizable(true);
    FScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(FScroll);
    auto* cv = new QVBoxLayout(content);
    cv->setContentsMargins(0, 0, 0, 0);
    cv->setSpacing(0);
    QWidget* searchHeader = nullptr;
    SectionHeader(content, cv, QStringLiteral("ZOEKEN"), &searchHeader);
    FClear = new QPushButton(QStringLiteral("Wissen"), searchHeader);
    FClear->setFixedWidth(80);
    FClear->setToolTip(QStringLiteral("Alle zoekvelden leegmaken"));
    static_cast<QHBoxLayout*>(searchHeader->layout())->addWidget(FClear);
    searchHeader->setFixedHeight(32);

    FSearch = new QLineEdit(content);
    FSearch->setClearButtonEnabled(true);
    FSearch->setPlaceholderText(SearchHint());
    FSearch->setFixedHeight(31);
    auto* searchRow = new QWidget(content);
    auto* sr = new QHBoxLayout(searchRow);
    sr->setContentsMargins(12, 2, 14, 4);
    sr->addWidget(FSearch);
    cv->addWidget(searchRow);

    auto* checks = new QWidget(content);
    auto* ch = new QHBoxLayout(checks);
    ch->setContentsMargins(12, 0, 14, 0);
    FExact = new QCheckBox(QStringLiteral("Exacte match"), checks);
    FExact->setMinimumSize(120, 26);
    FIncludeText = new QCheckBox(QStringLiteral("Inclusief inhoud tekstvelden"), checks);
    FIncludeText->setMinimumSize(200, 26);
    FIncludeText->setToolTip(QStringLiteral("Ook zoeken in versie, album, omschrijving en notities"));
    ch->addWidget(FExact);
    ch->addWidget(FIncludeText);
    ch->addStretch(1);
    cv->addWidget(checks);

    SectionHeader(content, cv, QStringLiteral("MUZIEK"));
    FGenre = MakeChoice(content);
    FLanguage = MakeChoice(content);
    FNationality = MakeChoice(content);
    FTempo = MakeChoice(content);
    FMusicVoice = MakeChoice(content);
    FScore = MakeChoice(content);
    GridRow(content, cv, QStringLiteral("Genre"), FGenre, QStringLiteral("Taal"), FLanguage);
    GridRow(content, cv, QStringLiteral("Nationaliteit"), FNationality, QStringLiteral("Tempo"), FTempo);
    GridRow(content, cv, QStringLiteral("Stem"), FMusicVoice, QStringLiteral("Score"), FScore);
    FYearFrom = MakeNumber(content, 4, FromHint());
    FYearTo = MakeNumber(content, 4, ToHint());
    FBpmFrom = MakeNumber(content, 4, FromHint());
    FBpmTo = MakeNumber(content, 4, ToHint());
    GridRow(content, cv, QStringLiteral("Jaar"), FromTo(FYearFrom, FYearTo), QStringLiteral("BPM"),
            FromTo(FBpmFrom, FBpmTo), FYearFrom, FBpmFrom);
    FIntroMin = MakeNumber(content, 3, SecondsHint());
    FIntroMin->setToolTip(QStringLiteral("Alleen tracks met een intro van minstens zoveel seconden"));
    GridRow(content, cv, QStringLiteral("Intro min."), FIntroMin);

    SectionHeader(content, cv, QStringLiteral("JINGLES"));
    FJingleCategory = MakeChoice(content);
    FJingleVoice = MakeChoice(content);
    FJingleEnergy = MakeChoice(content);
    GridRow(content, cv, QStringLiteral("Categorie"), FJingleCategory, QStringLiteral("Stem"), FJingleVoice);
    GridRow(content, cv, QStringLiteral("Energie"), FJingleEnergy);
    cv->addStretch(1);
    FScroll->setWidget(content);
    outer->addWidget(FScroll, 1);

    // Folder tree (folder mode).
    FFolders = new QTreeWidget(this);
    FFolders->setHeaderHidden(true);
    FFolders->setColumnCount(1);
    FFolders->setFrameShape(QFrame::NoFrame);
    FFolders->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FFolders->setSelectionMode(QAbstractItemView::SingleSelection);
    outer->addWidget(FFolders, 1);

    // Lists that start with the all-entry.
    for (QComboBox* c : {FGenre, FLanguage, FNationality, FTempo, FMusicVoice, FJingleCategory, FJingleVoice})
        FillCombo(c, {});
    // Filter reads these numbers back from the item text, and the all-entry becomes 0.
    QStringList oneToTen;
    for (int i = 1; i <= 10; ++i)
        oneToTen.append(QString::number(i));
    FillCombo(FScore, oneToTen);
    FillCombo(FJingleEnergy, oneToTen);

    // Every filter control restarts the delay.
    connect(FSearch, &QLineEdit::textChanged, this, [this] { Changed(); });
    // Enter changes no text, yet it also asks for a search, through the same delay.
    connect(FSearch, &QLineEdit::returnPressed, this, [this] { Changed(); });
    for (QCheckBox* box : {FExact, FIncludeText})
        connect(box, &QCheckBox::toggled, this, [this] { Changed(); });
    for (QComboBox* c : {FGenre, FLanguage, FNationality, FTempo, FMusicVoice, FScore, FJingleCategory,
                         FJingleVoice, FJingleEnergy})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { Changed(); });
    for (QLineEdit* e : {FYearFrom, FYearTo, FBpmFrom, FBpmTo, FIntroMin})
        connect(e, &QLineEdit::textChanged, this, [this] { Changed(); });
    connect(FClear, &QPushButton::clicked, this, [this] { ResetFilters(); });
    connect(FGroup, &QComboBox::currentIndexChanged, this, [this] {
        if (!FUpdating)
            Raise(OnGroupChange);
    });
    connect(FPalette, &QComboBox::currentIndexChanged, this, [this] {
        if (!FUpdating)
            Raise(OnPaletteChange);
    });
    connect(FSourceDb, &QPushButton::clicked, this, [this] {
        if (FDatabaseEnabled)
            SetFolderMode(false);
    });
    connect(FSourceFolders, &QPushButton::clicked, this, [this] { SetFolderMode(true); });
    connect(FRefresh, &QPushButton::clicked, this, [this] {
        // OnFolderSelect is raised at once, without waiting for the drives job. When that job's
        // result comes in, the tree keeps its current node unless the drive is gone.
        if (FFolderMode) {
            FillDrives();
            Raise(OnFolderSelect);
        } else {
            Raise(OnRefresh);
        }
    });
    connect(FFolders, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* node) { FolderExpanding(node); });
    // The current item can become null when nodes are removed; that is no choice of a folder.
    // While ApplyDrives rebuilds the top level, FUpdating keeps this quiet.
    connect(FFolders, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        if (current && !FUpdating)
            Raise(OnFolderSelect);
    });

    FUpdating = false;
    SetFolderMode(false);
    ApplyLanguage();
}

void TDataSourcePanel::SetConnection(const QString& /*AText*/, bool /*AOK*/)
{
    Build();
}

// Turning the database off forces folder mode, since the filters would have no source. Turning it
// on only brings the button back; the mode stays as it is.
void TDataSourcePanel::SetDatabaseEnabled(bool AEnabled)
{
    Build();
    FDatabaseEnabled = AEnabled;
    if (!AEnabled)
        SetFolderMode(true);
    FSourceDb->setEnabled(AEnabled);
    FSourceDb->setVisible(AEnabled);
    FSourceBar->layout()->invalidate();
}

// Swaps the two halves of the panel by visibility alone, so filters and tree keep their state. The
// widgets are used without a check, so Build must have run. No event is raised.
void TDataSourcePanel::SetFolderMode(bool AFolderMode)
{
    FFolderMode = AFolderMode;
    FSourceDbFace->setVisible(!AFolderMode);
    FSourceFoldersFace->setVisible(AFolderMode);
    FScroll->setVisible(!AFolderMode);
    FPaletteSection->setVisible(!AFolderMode);
    FPaletteRow->setVisible(!AFolderMode);
    FFolders->setVisible(AFolderMode);
    // Drives are read on the first switch; later ones find the tree filled. A tree that is still
    // empty is asked for again.
    if (AFolderMode && FFolders->topLevelItemCount() == 0)
        FillDrives();
    UpdateRefreshHint();
}

void TDataSourcePanel::UpdateRefreshHint()
{
    if (!FRefresh)
        return;
    if (FFolderMode)
        FRefresh->setToolTip(
            LangText(QStringLiteral("Stations, mappen en de gekozen map opnieuw inlezen"),
                     QStringLiteral("Relire les lecteurs, les dossiers et le dossier sélectionné"),
                     QStringLiteral("Reload drives, folders and the selected folder"),
                     QStringLiteral("Laufwerke, Ordner und den gewählten Ordner neu einlesen")));
    else
        FRefresh->setToolTip(
            LangText(QStringLiteral("Muziek, jingles en paletten opnieuw uit de databank lezen"),
                     QStringLiteral("Relire la musique, les jingles et les palettes de la base de "
                                    "données"),
                     QStringLiteral("Reload music, jingles and palettes from the database"),
                     QStringLiteral("Musik, Jingles und Paletten erneut aus der Datenbank laden")));
}

// Each call starts the 250 ms anew: keys at 0, 100 and 200 ms lead to one OnFilterChange at about
// 450 ms. Changes made by code under FUpdating start nothing.
void TDataSourcePanel::Changed()
{
    if (FUpdating)
        return;
    FDelay->stop();
    FDelay->start();
}

// Refills a list and keeps the user's choice by its text, ASCII case ignored; a value that is gone
// falls back to the all-entry, without OnFilterChange. With "Rock" chosen and the new values
// "Jazz" and "rock", item 2 is selected.
void TDataSourcePanel::FillCombo(QComboBox* ACombo, const QStringList& AValues)
{
    const QString remembered = ComboValue(ACombo);
    // The old value is put back at the end because SetLookups and Build call this with FUpdating
    // already true and are not finished yet.
    const bool wasUpdating = FUpdating;
    FUpdating = true;
    ACombo->setUpdatesEnabled(false);
    ACombo->clear();
    ACombo->addItem(AllEntryText());
    ACombo->addItems(AValues);
    int select = 0;
    if (!remembered.isEmpty()) {
        for (int i = 1; i < ACombo->count(); ++i) {
            if (SameTextAscii(ACombo->itemText(i), remembered)) {
                select = i;
                break;
            }
        }
    }
    ACombo->setCurrentIndex(select);
    ACombo->setUpdatesEnabled(true);
    FUpdating = wasUpdating;
}

// Goes by index and not by text, so the all-entry gives an empty string in any language. Index -1,
// as in an empty list, gives the same.
QString TDataSourcePanel::ComboValue(const QComboBox* ACombo)
{
    if (!ACombo || ACombo->currentIndex() < 1)
        return {};
    return ACombo->currentText();
}

void TDataSourcePanel::ApplyLanguage()
{
    if (!FBuilt)
        return;
    // The faces are left out of this loop: they copy the button texts, which are translated after
    // it.
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label != FSourceDbFace && label != FSourceFoldersFace)
            label->setText(TranslateCaption(label->text()));
    }
    for (QAbstractButton* button : findChildren<QAbstractButton*>())
        button->setText(TranslateCaption(button->text()));
    FSourceDbFace->setText(FSourceDb->text());
    FSourceFoldersFace->setText(FSourceFolders->text());
    UpdateRefreshHint();
    FSearch->setPlaceholderText(SearchHint());
    FYearFrom->setPlaceholderText(FromHint());
    FYearTo->setPlaceholderText(ToHint());
    FBpmFrom->setPlaceholderText(FromHint());
    FBpmTo->setPlaceholderText(ToHint());
    FIntroMin->setPlaceholderText(SecondsHint());
    // Only the caption of item 0 changes, so the choice stays and ComboValue still reads it as
    // empty.
    for (QComboBox* c : {FGenre, FLanguage, FNationality, FTempo, FMusicVoice, FScore, FJingleCategory,
                         FJingleVoice, FJingleEnergy}) {
        if (c->count() > 0)
            c->setItemText(0, AllEntryText());
    }
    if (FGroup->count() > 0)
        FGroup->setItemText(0, AllGroupsText());
    // Comes last, because it copies label texts, hints and tool tips that are set above.
    ApplyAccessibleTexts();
}

void TDataSourcePanel::ApplyAccessibleTexts()
{
    // Screen readers and desktop automation: each control is named by its row label (or its own
    // caption), its hint is its description.
    for (QLabel* label : findChildren<QLabel*>()) {
        if (QWidget* buddy = label->buddy())
            buddy->setAccessibleName(QString(label->text()).remove(u'&'));
    }
    for (QWidget* w : findChildren<QWidget*>()) {
        if (!w->toolTip().isEmpty())
            w->setAccessibleDescription(w->toolTip());
    }
    // The "to" boxes share the row label of their "from" box.
    for (auto [from, to] : {std::pair{FYearFrom, FYearTo}, std::pair{FBpmFrom, FBpmTo}}) {
        // The label loop has just reset the name of the "from" box, so a second run starts from
        // "Jaar" again and not from "Jaar Van".
        const QString row = from->accessibleName();
        from->setAccessibleName(row + u' ' + FromHint());
        to->setAccessibleName(row + u' ' + ToHint());
    }
    FSearch->setAccessibleName(LangText(QStringLiteral("Zoeken"), QStringLiteral("Rechercher"),
                                        QStringLiteral("Search"), QStringLiteral("Suchen")));
    FSearch->setAccessibleDescription(SearchHint());
    FFolders->setAccessibleName(LangText(QStringLiteral("Mappen"), QStringLiteral("Dossiers"),
                                         QStringLiteral("Folders"), QStringLiteral("Ordner")));
}

void TDataSourcePanel::SetLookups(const TLookupLists& ALookups)
{
    Build();
    FUpdating = true;
    // Score and jingle energy keep the fixed 1 to 10 from Build. The lists filled here keep their
    // choice where it still exists, and no event is raised, so a caller has to read Filter again
    // if a choice may have vanished.
    FillCombo(FGenre, ALookups.Genres);
    FillCombo(FLanguage, ALookups.Languages);
    FillCombo(FNationality, ALookups.Nationalities);
    FillCombo(FTempo, ALookups.Tempos);
    FillCombo(FMusicVoice, ALookups.MusicVoices);
    FillCombo(FJingleCategory, ALookups.JingleCategories);
    FillCombo(FJingleVoice, ALookups.JingleVoices);
    FUpdating = false;
}

// Shows the groups after the all-entry, so FGroups[i] stands at item i + 1: the third group is
// item 3, and SelectedGroupUID takes the 1 off again. An unknown ASelectUID selects all groups.
// OnGroupChange is not raised.
void TDataSourcePanel::SetGroups(const QList<TGroupInfo>& AGroups, const QString& ASelectUID)
{
    Build();
    FGroups = AGroups;
    FUpdating = true;
    FGroup->clear();
    FGroup->addItem(AllGroupsText());
    for (const TGroupInfo& g : FGroups)
        FGroup->addItem(g.Name);
    int select = 0;
    for (int i = 0; i < FGroups.size(); ++i) {
        if (SameTextAscii(FGroups[i].UID, ASelectUID))
            select = i + 1;
    }
    FGroup->setCurrentIndex(select);
    FGroup->setEnabled(!FGroups.isEmpty());
    FUpdating = false;
}

// Unlike the groups there is no all-entry, so item and list index are equal. An unknown UID
// selects the first palette, and an empty list selects nothing (-1).
void TDataSourcePanel::SetPalettes(const QList<TPaletteInfo>& APalettes, const QString& ASelectUID)
{
    Build();
    FPalettes = APalettes;
    FUpdating = true;
    FPalette->clear();
    for (const TPaletteInfo& p : FPalettes)
        FPalette->addItem(p.Name);
    int select = FPalettes.isEmpty() ? -1 : 0;
    for (int i = 0; i < FPalettes.size(); ++i) {
        if (SameTextAscii(FPalettes[i].UID, ASelectUID))
            select = i;
    }
    FPalette->setCurrentIndex(select);
    FUpdating = false;
}

// Takes a snapshot of the controls. A number box that is empty gives 0, and so does the all-entry
// of score and energy, whose empty text fails toInt.
TSearchFilter TDataSourcePanel::Filter() const
{
    TSearchFilter f;
    if (!FBuilt)
        return f;
    auto number = [](const QLineEdit* AEdit) {
        bool ok = false;
        const int value = AEdit->text().trimmed().toInt(&ok);
        return ok ? value : 0;
    };
    f.Term = FSearch->text().trimmed();
    f.Exact = FExact->isChecked();
    f.IncludeText = FIncludeText->isChecked();
    f.Genre = ComboValue(FGenre);
    f.Language = ComboValue(FLanguage);
    f.Nationality = ComboValue(FNationality);
    f.Tempo = ComboValue(FTempo);
    f.MusicVoice = ComboValue(FMusicVoice);
    f.Score = ComboValue(FScore).toInt();
    f.YearFrom = number(FYearFrom);
    f.YearTo = number(FYearTo);
    f.BpmFrom = number(FBpmFrom);
    f.BpmTo = number(FBpmTo);
    f.IntroMinSec = number(FIntroMin);
    f.JingleCategory = ComboValue(FJingleCategory);
    f.JingleVoice = ComboValue(FJingleVoice);
    f.JingleEnergy = ComboValue(FJingleEnergy).toInt();
    return f;
}

QString TDataSourcePanel::SelectedGroupUID() const
{
    if (!FBuilt)
        return {};
    const int index = FGroup->currentIndex();
    if (index < 1 || index > FGroups.size())
        return {};
    return FGroups[index - 1].UID;
}

// APalette is cleared first, so on false it never holds the palette of an earlier call.
bool TDataSourcePanel::SelectedPalette(TPaletteInfo& APalette) const
{
    APalette = TPaletteInfo{};
    if (!FBuilt)
        return false;
    const int index = FPalette->currentIndex();
    if (index < 0 || index >= FPalettes.size())
        return false;
    APalette = FPalettes[index];
    return true;
}

// Clears search and filters under FUpdating, so the many control changes cause one Changed at the
// end instead of one each. That call comes even when nothing was set. Group and palette are left
// alone.
void TDataSourcePanel::ResetFilters()
{
    if (!FBuilt)
        return;
    FUpdating = true;
    FSearch->clear();
    FExact->setChecked(false);
    FIncludeText->setChecked(false);
    for (QComboBox* c : {FGenre, FLanguage, FNationality, FTempo, FMusicVoice, FScore, FJingleCategory,
                         FJingleVoice, FJingleEnergy})
        c->setCurrentIndex(c->count() > 0 ? 0 : -1);
    for (QLineEdit* e : {FYearFrom, FYearTo, FBpmFrom, FBpmTo, FIntroMin})
        e->clear();
    FUpdating = false;
    Changed();
}

void TDataSourcePanel::SetSearchTerm(const QString& ATerm)
{
    if (!FBuilt)
        return;
    // Without the database the search area stays hidden: the folders remain the source.
    if (FFolderMode && FDatabaseEnabled)
        SetFolderMode(false);
    if (FSearch->text() != ATerm)
        FSearch->setText(ATerm); // textChanged -> Changed
}

// ---- folder tree --------------------------------------------------------------------------

namespace {

// "/", the home folder and the mounted volumes that hold real, ready file systems. Asks every
// mount whether it is ready: a worker's job.
QStringList TopFolders()
{
    // Network mounts name a server and not a /dev/ device, so they are let in by type.
    static const QSet<QByteArray> kNetwork = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs"};
    QStringList result{QStringLiteral("/")};
    const QString home = QDir::cleanPath(QDir::homePath());
    if (!home.isEmpty() && QFileInfo(home).isDir())
        result.append(home);
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady())
            continue;
        const QByteArray type = volume.fileSystemType();
        // Kernel file systems such as proc or tmpfs have no /dev/ device and drop out here.
        // squashfs does have one when an image is mounted through a loop device, so it is excluded
        // by name.
        const bool local = volume.device().startsWith("/dev/") && type != "squashfs";
        if (!local && !kNetwork.contains(type))
            continue;
        result.append(QDir::cleanPath(volume.rootPath()));
    }
    // The root and the home folder can be mount points themselves and would be listed twice.
    result.removeDuplicates();
    return result;
}

// The subfolders of APath in the interface's order; hidden ones are left out (no QDir::Hidden)
// and an unreadable folder lists nothing. A worker's job.
QStringList Subfolders(const QString& APath)
{
    QStringList names = QDir(APath).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(names.begin(), names.end(), InterfaceNameLess);
    return names;
}

// Replacements for the disk, so the tree can be tested without real folders. An empty function
// means the real listing. There is no lock around them, hence the rule below that they are set
// before a job runs.
struct TFolderListers
{
    std::function<QStringList(const QString&)> Subfolders;
    std::function<QStringList()> Drives;
};

// Set by tests before any listing runs; read by the workers.
TFolderListers& Listers()
{
    static TFolderListers listers;
    return listers;
}

QStringList ListSubfolders(const QString& APath)
{
    return Listers().Subfolders ? Listers().Subfolders(APath) : Subfolders(APath);
}

QStringList ListDrives()
{
    return Listers().Drives ? Listers().Drives() : TopFolders();
}

// The top-level folder of ARoots that holds APath most closely; empty when none does.
QString RootOf(const QString& APath, const QStringList& ARoots)
{
    QString best;
    for (const QString& root : ARoots) {
        // Equality is tested first, so a path that only starts with root is longer and at() stays
        // in range. The slash test keeps "/media/usb" from claiming "/media/usb2/a", which then
        // falls to "/".
        const bool holds = APath == root || root == QStringLiteral("/") ||
                           (APath.startsWith(root) && APath.at(root.size()) == u'/');
        // The longest root wins: "/media/usb/a" belongs to "/media/usb" and not to "/".
        if (holds && (best.isEmpty() || root.size() > best.size()))
            best = root;
    }
    return best;
}

// The paths of the tree's top-level folders, in its order.
QStringList TopLevelPaths(const QTreeWidget& ATree)
{
    QStringList paths;
    for (int i = 0; i < ATree.topLevelItemCount(); ++i)
        paths << ATree.topLevelItem(i)->data(0, kPathRole).toString();
    return paths;
}

// The child of ANode shown as AName (to the letter), or null.
QTreeWidgetItem* ChildNamed(const QTreeWidgetItem& ANode, const QString& AName)
{
    for (int i = 0; i < ANode.childCount(); ++i)
        if (ANode.child(i)->text(0) == AName)
            return ANode.child(i);
    return nullptr;
}

// What a selection of a folder path found on its worker.
struct TFolderPathListing
{
    // Set only when the whole path was walked, so a cancelled job counts as not found.
    bool Found = false;
    QStringList Drives;              // the top-level folders, when the tree's did not hold the path
    QString Root;                    // the top-level folder that holds it
    QStringList Parts;               // the path's parts below Root
    std::vector<QStringList> Levels; // the subfolders of Root and of each part but the last
};

// New nodes get the arrow before their children are known; without it the user could not open a
// folder and so start its listing.
void MarkHasChildren(QTreeWidgetItem* ANode, bool AHas)
{
    ANode->setChildIndicatorPolicy(AHas ? QTreeWidgetItem::ShowIndicator
                                        : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

} // namespace

void TDataSourcePanel::SetFolderListers(std::function<QStringList(const QString&)> ASubfolders,
                                        std::function<QStringList()> ADrives)
{
    Listers() = TFolderListers{std::move(ASubfolders), std::move(ADrives)};
}

// True while a drives, selection or folder listing job is under way; a finished listing takes
// itself out of FListings.
bool TDataSourcePanel::FolderWorkPending() const
{
    return FDrivesJob.Busy() || FSelectJob.Busy() || !FListings.empty();
}

// Runs ListDrives in a job because a slow mount can hold it up; the tree is touched only in the
// result function.
void TDataSourcePanel::FillDrives()
{
    if (!FBuilt)
        return;
    FDrivesJob.Start([](const TJobCancel&) { return ListDrives(); },
                     [this](QStringList& drives) { ApplyDrives(drives); });
}

// Brings the top level in line with the new list without clearing it: nodes that stay keep their
// listed children, vanished ones are deleted and new ones are added. OnFolderSelect stays silent
// throughout.
void TDataSourcePanel::ApplyDrives(const QStringList& drives)
{
    const bool wasUpdating = FUpdating;
    FUpdating = true;
    FFolders->setUpdatesEnabled(false);
    // Taking the top-level nodes out to sort them loses the tree's current node; the refresh
    // re-reads the selected folder, so it is put back unless its drive went away.
    QTreeWidgetItem* current = FFolders->currentItem();
    // Backwards, because taking a node shifts the indexes of those after it.
    for (int i = FFolders->topLevelItemCount() - 1; i >= 0; --i) {
        const QString path = FFolders->topLevelItem(i)->data(0, kPathRole).toString();
        if (drives.contains(path))
            continue;
        // The current node may lie anywhere below the drive that is about to be deleted;
        // forgetting it now avoids selecting a freed node at the end.
        for (const QTreeWidgetItem* node = current; node; node = node->parent())
            if (node == FFolders->topLevelItem(i))
                current = nullptr;
        delete FFolders->takeTopLevelItem(i);
    }
    QStringList shown = TopLevelPaths(*FFolders);
    for (const QString& drive : drives) {
        if (shown.contains(drive))
            continue;
        shown << drive;
        auto* node = new QTreeWidgetItem(QStringList{drive});
        node->setData(0, kPathRole, drive);
        MarkHasChildren(node, true);
        FFolders->addTopLevelItem(node);
    }
    // Top-level nodes in alphabetical order, keeping their listed children.
    QList<QTreeWidgetItem*> tops;
    while (FFolders->topLevelItemCount() > 0)
        tops.append(FFolders->takeTopLevelItem(0));
    std::stable_sort(tops.begin(), tops.end(), [](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
        return InterfaceNameLess(a->text(0), b->text(0));
    });
    FFolders->addTopLevelItems(tops);
    if (current)
        FFolders->setCurrentItem(current);
    FFolders->setUpdatesEnabled(true);
    FUpdating = wasUpdating;
}

// Only top-level nodes store a full path; lower nodes know their name, so the path is joined from
// the top down. Below "/", the nodes "media" and "usb" give "/media/usb", as a slash is added only
// where none stands.
QString TDataSourcePanel::NodePath(const QTreeWidgetItem* ANode) const
{
    if (!ANode)
        return {};
    QStringList parts;
    const QTreeWidgetItem* node = ANode;
    while (node->parent()) {
        parts.prepend(node->text(0));
        node = node->parent();
    }
    QString path = node->data(0, kPathRole).toString();
    for (const QString& part : parts) {
        if (!path.endsWith(u'/'))
            path += u'/';
        path += part;
    }
    return path;
}

// The reverse of NodePath. Null also when a folder on the way has not been listed yet, as only
// nodes in the tree are looked at. A path equal to a root leaves no parts and gives the top-level
// node.
QTreeWidgetItem* TDataSourcePanel::NodeOfPath(const QString& APath) const
{
    const QStringList roots = TopLevelPaths(*FFolders);
    const QString rootPath = RootOf(APath, roots);
    if (rootPath.isEmpty())
        return nullptr;
    QTreeWidgetItem* node = FFolders->topLevelItem(int(roots.indexOf(rootPath)));
    for (const QString& part : APath.mid(rootPath.size()).split(u'/', Qt::SkipEmptyParts)) {
        node = ChildNamed(*node, part);
        if (!node)
            return nullptr;
    }
    return node;
}

// Fills a node once. An expansion and a path selection can both bring names for the same folder,
// and the second delivery must not add the children twice. A folder without subfolders counts as
// listed too and loses its arrow.
void TDataSourcePanel::AddSubfolders(QTreeWidgetItem* ANode, const QStringList& ANames)
{
    if (ANode->data(0, kListedRole).toBool())
        return;
    ANode->setData(0, kListedRole, true);
    for (const QString& name : ANames) {
        auto* child = new QTreeWidgetItem(ANode, QStringList{name});
        MarkHasChildren(child, true);
    }
    MarkHasChildren(ANode, ANode->childCount() > 0);
}

// Lists a folder the first time it is opened. Each path has its own lane in FListings, so several
// folders can be on their way together, and the entry also stops a second job for the same path.
void TDataSourcePanel::FolderExpanding(QTreeWidgetItem* ANode)
{
    if (!ANode || ANode->data(0, kListedRole).toBool())
        return;
    const QString path = NodePath(ANode);
    if (FListings.count(path) > 0)
        return; // already on its way
    auto lane = std::make_unique<TJobLane>();
    TJobLane* started = lane.get();
    FListings.emplace(path, std::move(lane));
    // The node is looked up again when the names come: the tree may have changed meanwhile.
    started->Start([path](const TJobCancel&) { return ListSubfolders(path); },
                   [this, path](QStringList& names) {
                       if (QTreeWidgetItem* node = NodeOfPath(path))
                           AddSubfolders(node, names);
                       FListings.erase(path); // the lane is kept alive by its own call
                   });
}

QString TDataSourcePanel::SelectedFolder() const
{
    if (!FBuilt)
        return {};
    return NodePath(FFolders->currentItem());
}

// Shows the tree, finds the folder in a job and then opens the tree down to it. ADone, when given,
// gets false for an empty path, a path that is no folder or one the tree does not show, such as a
// hidden folder. On success OnFolderSelect comes before ADone(true).
void TDataSourcePanel::SelectFolderPath(const QString& APath, std::function<void(bool)> ADone)
{
    const auto finish = [ADone](bool AFound) {
        if (ADone)
            ADone(AFound);
    };
    if (!FBuilt || APath.isEmpty()) {
        // An empty request also stops a selection still under way, which would otherwise move the
        // tree later.
        FSelectJob.Cancel();
        finish(false);
        return;
    }
    if (!FFolderMode)
        SetFolderMode(true);
    // The roots are copied here, before the job starts, because the job must not touch the tree.
    FSelectJob.Start(
        [APath, roots = TopLevelPaths(*FFolders)](const TJobCancel& ACancel) {
            TFolderPathListing listing;
            const QFileInfo info(APath);
            if (!info.isDir())
                return listing;
            // Removes ".." and a closing slash, so the path can be compared with the roots and
            // split. Links are not resolved.
            const QString path = QDir::cleanPath(info.absoluteFilePath());
            listing.Root = RootOf(path, roots);
            // The tree may be empty or out of date, as when a volume was mounted since; only then
            // are the drives read again and later handed to ApplyDrives.
            if (listing.Root.isEmpty()) {
                listing.Drives = ListDrives();
                listing.Root = RootOf(path, listing.Drives);
                if (listing.Root.isEmpty())
                    return listing;
            }
            // Path "/media/usb/a" under root "/" gives the parts media, usb and a, and the levels
            // of "/", "/media" and "/media/usb". Level n is where part n is looked up; the
            // target's own subfolders are not listed.
            listing.Parts = path.mid(listing.Root.size()).split(u'/', Qt::SkipEmptyParts);
            QString level = listing.Root;
            for (const QString& part : listing.Parts) {
                if (ACancel.Cancelled())
                    return listing;
                listing.Levels.push_back(ListSubfolders(level));
                if (!level.endsWith(u'/'))
                    level += u'/';
                level += part;
            }
            listing.Found = true;
            return listing;
        },
        [this, finish](TFolderPathListing& listing) {
            if (!listing.Found) {
                finish(false);
                return;
            }
            if (!listing.Drives.isEmpty())
                ApplyDrives(listing.Drives);
            QTreeWidgetItem* node = NodeOfPath(listing.Root);
            if (!node) {
                finish(false);
                return;
            }
            FUpdating = true;
            FFolders->setUpdatesEnabled(false);
            for (std::size_t n = 0; n < listing.Levels.size() && node; ++n) {
                const QString& part = listing.Parts[qsizetype(n)];
                // Children must be in place before the node is expanded: setExpanded leads to
                // FolderExpanding, which would start another listing for a node not yet marked as
                // listed.
                AddSubfolders(node, listing.Levels[n]);
                node->setExpanded(true);
                QTreeWidgetItem* found = ChildNamed(*node, part);
                // On file systems that ignore case the requested name can differ from the listed
                // one, so a match without ASCII case is the second choice.
                for (int i = 0; i < node->childCount() && !found; ++i)
                    if (SameTextAscii(node->child(i)->text(0), part))
                        found = node->child(i);
                node = found;
            }
            FFolders->setUpdatesEnabled(true);
            // Off before the selection below, or the handler would swallow OnFolderSelect.
            FUpdating = false;
            if (!node) {
                finish(false);
                return;
            }
            // Selecting the current node again causes no change signal, so the event is raised by
            // hand and the folder counts as chosen anew.
            if (FFolders->currentItem() == node)
                Raise(OnFolderSelect);
            else
                FFolders->setCurrentItem(node); // raises OnFolderSelect
            FFolders->scrollToItem(node);
            finish(true);
        });
}

} // namespace vopa
