#pragma once

// Hands a document URL to the desktop's default application. The opener does not
// wait for or report the outcome.
using DocumentOpener = void (*)(const char* url);

// The desktop opener of this platform (on Linux: xdg-open, started with an argument
// vector, never through a shell).
void open_document_with_desktop(const char* url);

// Opens the URL through the current opener.
void open_document(const char* url);

// Replaces the opener (tests record what would be opened); returns the previous one.
DocumentOpener set_document_opener(DocumentOpener opener);
