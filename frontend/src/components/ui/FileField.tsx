// A file chooser drawn as the page's own button with the chosen file's name beside it, in
// place of the browser's bare control. The input itself stays in the page, visually hidden,
// so it keeps its name, its place in the Tab order and its keyboard: the label around it
// opens the chooser on a click, and the input on Enter or Space.
import type { RefObject } from 'react';
import { Paperclip } from 'lucide-react';

export interface FileFieldProps {
  // The input's accessible name.
  label: string;
  accept: string;
  file: File | null;
  onChoose: (file: File | null) => void;
  inputRef?: RefObject<HTMLInputElement>;
}

export function FileField({ label, accept, file, onChoose, inputRef }: FileFieldProps) {
  return (
    <div className="file-field flex min-w-0 items-center gap-3">
      <label className="app-button-secondary shrink-0 cursor-pointer focus-within:ring-2 focus-within:ring-moss-600 focus-within:ring-offset-2">
        <Paperclip className="h-4 w-4" aria-hidden />
        <span>选择文件</span>
        <input
          ref={inputRef}
          type="file"
          accept={accept}
          aria-label={label}
          className="sr-only"
          onChange={(event) => onChoose(event.target.files?.[0] ?? null)}
        />
      </label>
      {file ? (
        <span className="min-w-0 truncate text-sm text-ink-700" translate="no">
          {file.name}
        </span>
      ) : (
        <span className="text-sm text-ink-500">未选择文件</span>
      )}
    </div>
  );
}
