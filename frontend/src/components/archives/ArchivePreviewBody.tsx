// One archive's preview. Stored text is always drawn as text: the archive's file can be
// changed outside the program, and nothing taken from it may run in the page.
import { archiveFileUrl } from '../../api/bridge';
import { previewKind, type ArchivePreview } from './archiveRules';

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
  const frameHeight = fullScreen ? 'h-full min-h-[520px]' : 'h-[520px]';
  if (kind === 'frame') {
    return (
      <iframe
        title={preview.file_name || 'PDF 预览'}
        src={archiveFileUrl(archiveId)}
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
          src={archiveFileUrl(archiveId)}
          sandbox=""
          className={`w-full rounded-xl border border-paper-200 bg-white ${frameHeight}`}
        />
      ) : null}
    </div>
  );
}
