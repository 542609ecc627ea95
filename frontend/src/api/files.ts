// The program's files for the page: reading a browser file into memory, and the addresses
// at which the page opens the program's own files ("/api/...").
import { currentBridge } from './bridge';

// Reading a browser file into memory (a Blob's arrayBuffer where the engine has it, the
// older FileReader otherwise).
export async function readFileBytes(file: Blob): Promise<Uint8Array> {
  if (typeof file.arrayBuffer === 'function') return new Uint8Array(await file.arrayBuffer());
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(file);
  });
}

// Where the page opens one of the program's files. In the window the path itself, which the
// window's own scheme serves, known at once; in a browser tab an address with a grant for
// that file alone that lapses within minutes, asked for first: an address stays in the
// browser's history, so it never carries the launch's token.
export function fileAddress(path: string): string | Promise<string> {
  const bridge = currentBridge();
  return bridge?.fileUrl ? bridge.fileUrl(path) : path;
}

// Where an archive's attachment opens ("打开文件").
export function archiveFileAddress(id: number): string | Promise<string> {
  return fileAddress(`/api/archives/${id}/file`);
}

// Opens the address in a new tab or window: at once when it is known (a window opened later
// than the click may be refused), else as soon as its grant has come.
export function openFileAddress(address: string | Promise<string>): Promise<void> {
  if (typeof address === 'string') {
    window.open(address, '_blank');
    return Promise.resolve();
  }
  return address.then((known) => {
    window.open(known, '_blank');
  });
}
