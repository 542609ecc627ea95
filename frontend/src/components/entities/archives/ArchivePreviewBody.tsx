// One archive's preview. Stored text is always drawn as text: the archive's file can be
// changed outside the program, and nothing taken from it may run in the page.
import { useQuery } from '@tanstack/react-query';
import { archiveFileQuery } from '../../../api/queries';
import type { ArchivePreview } from '../../../api/records.generated';
import { previewKind } from './archiveRules';

export function ArchivePreviewBody({
  archiveId,
  preview,
  fullScreen = false,
}: {
  archiveId: number;
  preview: ArchivePreview;
  fullScreen?: boolean;
}) {
  const kind = previewKind(preview);
  // Asked for only when a frame shows the file: in a browser tab the address carries a
  // grant of its own.
  const framed = kind === 'frame' || (kind !== 'text' && fullScreen && Boolean(preview.file_url));
  const address = useQuery({ ...archiveFileQuery(archiveId), enabled: framed }).data;
  const frameHeight = fullScreen ? 'h-full min-h-[520px]' : 'h-[520px]';
  if (kind === 'frame') {
    return (
      <iframe
        title={preview.file_name || 'PDF 预览'}
        src={address}
        className={`w-full rounded-xl border border-paper-200 bg-white ${frameHeight}`}
      />
    );
  }
  if (kind === 'text') {
    return (
      <pre
        className={`archive-preview-text overflow-auto whitespace-pre-wrap break-words rounded-xl border border-paper-200 bg-paper-50/60 p-4 font-mono text-sm text-ink-700 ${
          fullScreen ? 'h-full min-h-[280px]' : 'min-h-[280px]'
        }`}
      >
        {preview.content || '暂无内容。'}
      </pre>
    );
  }
  return (
    <div className="space-y-3">
      <p className="rounded-xl border border-dashed border-paper-300 p-4 text-sm text-ink-500">
        该格式暂不支持应用内预览。
      </p>
      {fullScreen && preview.file_url ? (
        <iframe
          title={preview.file_name || '原文件'}
          src={address}
          sandbox=""
          className={`w-full rounded-xl border border-paper-200 bg-white ${frameHeight}`}
        />
      ) : null}
    </div>
  );
}
