// Saving a text the page made (a card or QR image) as a file: the browser gets a
// temporary object address and an anchor with the file's name; the address is released
// once the download has taken it. In the desktop window the web view hands the download
// to the shell, which saves it in the user's download folder.
export function saveTextFile(text: string, fileName: string, type = 'image/svg+xml'): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const anchor = document.createElement('a');
  anchor.href = url;
  anchor.download = fileName;
  anchor.rel = 'noopener';
  anchor.style.display = 'none';
  document.body.appendChild(anchor);
  anchor.click();
  anchor.remove();
  window.setTimeout(() => URL.revokeObjectURL(url), 1000);
}
