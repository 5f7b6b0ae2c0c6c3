/*
 * Shows a trashed item in a modal: a note as read-only rendered Markdown, or a short label when
 * the preview carries no text. open_trash_preview picks the size and title and gives the modal a
 * callback, which runs trash_preview to stack the title over the browser or the label. The browser
 * hands a builder to its guard, and the builder parses the Markdown and restyles the result in the
 * background. Pictures named in the note come back through loadResource, which checks their path
 * against the notebook's root before reading.
 */
#include "tavrik_desktop/workspace/desktop_state/paths.h"
#include "tavrik_desktop/workspace/files/view/dialogs.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/files/views.h"
#include "tavrik_desktop/workspace/view/note/tall_document.h"
#include "tavrik_desktop/locale/qt_text.h"

#include <QBoxLayout>
#include <QImage>
#include <QLabel>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextFragment>
#include <QTextList>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <utility>
#include <vector>

namespace tavrik_desktop::workspace::files::view {

namespace {

// The slot is a pointer to a member of Colours, so a caller names the colour and this reads it
// from the kit. The result is a plain value: one already put in a style sheet or palette stays as
// it was.
QColor preview_colour(theme::Hsla theme::Colours::*slot)
{
    return theme::to_qcolor(theme::kit().colours.*slot);
}

// The trashed note as read-only Markdown. The text is the note author's:
// links open nothing, and pictures are read only from inside the notebook.
class TrashText final : public QTextBrowser {
public:
    // m_folder is where the note lay before it was trashed, so relative picture links resolve as
    // they did there: a former path of Sub/Plan.md gives root/Sub.
    TrashText(const TrashPreview& preview, QWidget* parent)
        : QTextBrowser(parent), m_root(preview.root),
          m_folder(preview.root / preview.former_path.parent_path().as_path())
    {
        setObjectName(QStringLiteral("trash-preview"));
        setOpenLinks(false);
        setOpenExternalLinks(false);
        setFrameShape(QFrame::NoFrame);
        setUndoRedoEnabled(false);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        viewport()->setAutoFillBackground(false);
        // HexArgb writes the alpha too; the default name format would drop it and make a
        // translucent foreground opaque.
        setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; color: %1; }")
                          .arg(preview_colour(&theme::Colours::foreground).name(QColor::HexArgb)));
        // The font is read here, on the widget's thread, and copied into the builder with the text
        // and the muted colour. The builder must capture values like these and not this widget, as
        // it runs on another thread.
        QFont font = document()->defaultFont();
        font.setPixelSize(14);
        // Converted, read and tidied in the background, as a note may be
        // megabytes long; one too tall for Qt's layout shows a message in its
        // place. The note opens at its top.
        m_guard->show_built_in_pieces([text = preview.text.value_or(std::string()), font,
                                muted = preview_colour(&theme::Colours::muted_foreground)] {
            // Made inside the builder and without a parent, because a QObject and its parent must
            // live in the same thread.
            auto* doc = new QTextDocument;
            doc->setUndoRedoEnabled(false);
            doc->setDefaultFont(font);
            doc->setDocumentMargin(0);
            // This replaces the document's contents, so tidy has to run after it.
            doc->setMarkdown(qt(text), QTextDocument::MarkdownDialectGitHub);
            tidy(doc, muted);
            return doc;
        });
    }

    // A long note's document takes the UI thread hundreds of milliseconds
    // to free.
    ~TrashText() override { m_guard->free_in_background(); }

protected:
    // A refusal is an empty value, not a null one: on a null answer the
    // document reads the file itself.
    QVariant loadResource(int type, const QUrl& name) override
    {
        // Style sheets and other non-picture resources get empty bytes, so nothing is read for
        // them.
        if (type != QTextDocument::ImageResource)
            return QVariant(QByteArray());
        std::filesystem::path file;
        if (name.isLocalFile())
            file = std::filesystem::path(name.toLocalFile().toStdString());
        else if (name.scheme().isEmpty() && !name.path().isEmpty())
            file = m_folder / std::filesystem::path(name.path().toStdString());
        // A web address matches neither branch above and leaves the path empty. The check covers
        // both branches: a link such as ../../out.png can climb out of m_folder, and joining an
        // absolute path to m_folder yields just that absolute path.
        if (file.empty() || !desktop_state::resolved_within(file, m_root))
            return QVariant(QImage());
        // The base class is given the path that was checked, as a file URL, so it does not resolve
        // the note's own link a second time by its own rules.
        const QVariant loaded
            = QTextBrowser::loadResource(type, QUrl::fromLocalFile(QString::fromStdString(file.string())));
        return loaded.isNull() ? QVariant(QImage()) : loaded;
    }

private:
    // The reader's large headings and tight lines, brought to the window's
    // size: smaller headings, room between paragraphs, muted quotes.
    static void tidy(QTextDocument* doc, const QColor& muted)
    {
        QTextCursor cursor(doc);
        // One edit block groups the changes, so the document does not announce and lay out a
        // change per block.
        cursor.beginEditBlock();
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            QTextBlockFormat format = block.blockFormat();
            const QTextBlock next = block.next();
            // Neighbouring items of one list sit 2 px apart and its last item gets 10, so three
            // items get 2, 2, 10. A nested list is a different QTextList, so an item followed by a
            // nested one also gets 10.
            const bool list_continues = block.textList() && next.isValid() && next.textList() == block.textList();
            format.setLineHeight(145, QTextBlockFormat::ProportionalHeight);
            format.setTopMargin(0);
            format.setBottomMargin(list_continues ? 2.0 : 10.0);
            QTextCursor at(block);
            at.setBlockFormat(format);
            const int level = format.headingLevel();
            const bool quote = format.intProperty(QTextFormat::BlockQuoteLevel) > 0;
            // Ordinary paragraphs and list items need just the block format set above.
            if (level == 0 && !quote)
                continue;
            // Each piece keeps its emphasis; the reader's own size goes.
            std::vector<std::pair<QTextFragment, QTextCharFormat>> pieces;
            // The fragments are gathered before the first is restyled, since setCharFormat can
            // split or merge them while the iterator walks the block.
            for (auto it = block.begin(); !it.atEnd(); ++it)
                pieces.emplace_back(it.fragment(), it.fragment().charFormat());
            for (auto& [fragment, text] : pieces) {
                QTextCursor piece(doc);
                piece.setPosition(fragment.position());
                piece.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
                if (level > 0) {
                    // The sizes left by the Markdown reader are removed so that the pixel size
                    // decides. Level 1 gives 22, level 2 gives 18 and deeper levels 16, against 14
                    // for body text.
                    text.clearProperty(QTextFormat::FontPointSize);
                    text.clearProperty(QTextFormat::FontSizeAdjustment);
                    text.setProperty(QTextFormat::FontPixelSize, level == 1 ? 22 : level == 2 ? 18 : 16);
                    text.setFontWeight(QFont::DemiBold);
                }
                if (quote)
                    text.setForeground(muted);
                // setCharFormat replaces the whole format. That is why text began as a copy of the
                // fragment's own: italics and links survive.
                piece.setCharFormat(text);
            }
            // The block's own character format is what a heading without text uses, so it gets the
            // same size as the pieces.
            if (level > 0) {
                QTextCharFormat line = at.blockCharFormat();
                line.clearProperty(QTextFormat::FontSizeAdjustment);
                line.setProperty(QTextFormat::FontPixelSize, level == 1 ? 22 : level == 2 ? 18 : 16);
                at.setBlockCharFormat(line);
            }
        }
        cursor.endEditBlock();
    }

    // Tied to this browser by reference. The constructor's body and the destructor both call it,
    // the latter while the browser is still whole.
    workspace::view::note::TallDocumentGuard* m_guard = new workspace::view::note::TallDocumentGuard(*this);
    std::filesystem::path m_root;
    std::filesystem::path m_folder;
};

// PlainText keeps a title such as "<b>x</b>" literal, where QLabel would otherwise detect rich
// text. The label has no parent until the caller adds it to a layout.
QLabel* plain(const QString& text, int pixels, int weight, theme::Hsla theme::Colours::*slot)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixels);
    font.setWeight(QFont::Weight(weight));
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, preview_colour(slot));
    label->setPalette(palette);
    return label;
}

} // namespace

// The returned widget belongs to window; with a null window the caller owns it.
QWidget* trash_preview(const TrashPreview& preview, QWidget* window)
{
    auto* content = new QWidget(window);
    content->setObjectName(QStringLiteral("trash-preview-content"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 24);
    // A 0.75 rem gap.
    column->setSpacing(12);
    auto* title = plain(qt(preview.title), 16, QFont::DemiBold, &theme::Colours::foreground);
    title->setObjectName(QStringLiteral("trash-preview-title"));
    title->setWordWrap(true);
    column->addWidget(title);
    // A missing text means a folder. An empty string still counts as a note and gets the browser.
    // The stretch of 1 gives the browser the height left under the title.
    if (preview.text) {
        column->addWidget(new TrashText(preview, content), 1);
    } else {
        auto* empty = plain(qt(locale::tr("Pusty folder")), 14, QFont::Normal, &theme::Colours::muted_foreground);
        empty->setObjectName(QStringLiteral("trash-preview-empty"));
        column->addWidget(empty);
        // Takes up the spare height, keeping the label right under the title.
        column->addStretch(1);
    }
    return content;
}

void open_trash_preview(QWidget& window, const TrashPreview& preview)
{
    modal::Options options;
    options.title = qt(locale::tr("Podgląd z Kosza"));
    options.size = preview.text ? QSize(TRASH_PREVIEW_WIDTH, TRASH_PREVIEW_TEXT_HEIGHT)
                                : QSize(TRASH_PREVIEW_WIDTH, TRASH_PREVIEW_FOLDER_HEIGHT);
    // The preview scrolls its own text.
    options.bare = true;
    // The preview is captured by value, so the callback does not depend on the caller's reference.
    modal::open_view(&window, options, [preview](QWidget* modal_window) { return trash_preview(preview, modal_window); });
}

} // namespace tavrik_desktop::workspace::files::view
