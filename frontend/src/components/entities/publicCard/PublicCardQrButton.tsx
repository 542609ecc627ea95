// The card's share address and QR code: asked of the back end while the dialog is open,
// with one card id for the button's lifetime, so opening it twice sends the same card.
import { useMemo, useState } from 'react';
import { Download, QrCode, Share2 } from 'lucide-react';
import { useQuery } from '@tanstack/react-query';
import { publicCardQrQuery } from '../../../api/queries';
import { Modal } from '../../ui/Modal';
import { saveTextFile } from '../../../lib/download';
import { cardFileName, publicCardArgument, randomCardId, type CardFields } from './cardRules';

function failureText(error: unknown): string {
  return error instanceof Error && error.message ? error.message : '二维码生成失败。';
}

// The QR image arrives as SVG text from the back end; it is shown as an image, never
// inserted as markup.
function svgDataUrl(svg: string): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

export function PublicCardQrButton({ name, title, organization, phone, email, wechat }: CardFields) {
  const [open, setOpen] = useState(false);
  const [cardId] = useState(randomCardId);
  const [copied, setCopied] = useState(false);
  const { data: qr, error } = useQuery({
    ...publicCardQrQuery(publicCardArgument({ name, title, organization, phone, email, wechat }, cardId)),
    enabled: open,
  });
  const ready = open && qr !== undefined && !error;
  const lines = useMemo(() => [phone, email, wechat].filter((v): v is string => Boolean(v)), [phone, email, wechat]);

  const share = async () => {
    if (!qr) return;
    const shareTitle = `${name}的公开名片`;
    if (typeof navigator.share === 'function') {
      try {
        await navigator.share({ title: shareTitle, url: qr.url });
      } catch {
        // Dismissed by the user: nothing to do.
      }
      return;
    }
    try {
      await navigator.clipboard.writeText(qr.url);
    } catch {
      const area = document.createElement('textarea');
      area.value = qr.url;
      document.body.appendChild(area);
      area.select();
      document.execCommand('copy');
      area.remove();
    }
    setCopied(true);
    window.setTimeout(() => setCopied(false), 2000);
  };

  return (
    <>
      <button
        type="button"
        className="public-card-qr-button inline-flex h-7 items-center gap-1 rounded-full border border-[#e5dfd4] bg-[#ffffff] px-2.5 text-xs text-[#4b5563] hover:text-[#111827]"
        onClick={() => setOpen(true)}
      >
        <QrCode className="h-3.5 w-3.5" />
        二维码
      </button>
      <Modal open={open} title={`${name}的公开名片`} onClose={() => setOpen(false)} maxWidthClassName="max-w-[320px]">
        <div className="flex flex-col items-center gap-3 text-center">
          <div className="flex h-[120px] w-[120px] items-center justify-center rounded-2xl border border-paper-200 bg-white">
            {ready ? (
              <img src={svgDataUrl(qr.svg)} alt={`${name}的公开名片二维码`} className="h-[108px] w-[108px]" />
            ) : (
              <div className="flex flex-col items-center gap-1 text-xs text-ink-400">
                <QrCode className="h-6 w-6" />
                {error ? '失败' : '生成中'}
              </div>
            )}
          </div>
          {error ? <p className="text-xs text-rose-600">{failureText(error)}</p> : null}
          <div className="text-sm font-semibold text-ink-950" translate="no">
            {name}
          </div>
          {lines.length > 0 ? (
            <div className="space-y-0.5 text-xs text-ink-500">
              {lines.map((line) => (
                <div key={line}>{line}</div>
              ))}
            </div>
          ) : null}
          <div className="flex gap-2">
            <button
              type="button"
              className="app-button-secondary h-8 px-3 text-xs"
              disabled={!ready}
              onClick={() => void share()}
            >
              <Share2 className="h-3.5 w-3.5" />
              {copied ? '已复制' : '分享'}
            </button>
            <button
              type="button"
              className="app-button-primary h-8 px-3 text-xs"
              disabled={!ready}
              onClick={() => qr && saveTextFile(qr.svg, cardFileName(name, '_kithward_qr.svg'))}
            >
              <Download className="h-3.5 w-3.5" />
              下载
            </button>
          </div>
        </div>
      </Modal>
    </>
  );
}
