// What the archives page's parts share: the text a failure shows and opening an archive's
// stored file.
import { archiveFileAddress, openFileAddress } from '../../api/files';

export interface PersonOption {
  id: number;
  name: string;
}

export function failureText(failure: unknown): string {
  return failure instanceof Error && failure.message ? failure.message : '操作失败，请稍后重试。';
}

export function openArchiveFile(id: number, report: (text: string) => void) {
  openFileAddress(archiveFileAddress(id)).catch((failure: unknown) => report(failureText(failure)));
}
