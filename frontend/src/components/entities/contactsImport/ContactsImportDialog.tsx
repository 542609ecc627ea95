// "导入系统通讯录": read the address book, review each candidate, apply the chosen ones.
// The rows are windowed: an address book of thousands draws only what the table shows.
import { useRef, useState } from 'react';
import { BookUser, FileUp, Loader2, TriangleAlert } from 'lucide-react';
import { hasFileDialog } from '../../../api';
import { OptionSelect, type SelectOption } from '../../ui/OptionSelect';
import { FormFooter } from '../../ui/FormFooter';
import { Modal } from '../../ui/Modal';
import { rowWindow } from '../../ui/rowWindow';
import { isCounted, newOrganizations, newOrganizationsLine, warningsLine, type ImportCandidate } from './importRules';
import { CHOOSE_VCARD_TITLE, type ContactsImportState } from './useContactsImport';

const ROW_HEIGHT = 44;
const TABLE_HEIGHT = 420;
const OVERSCAN = 8;

const ACTIONS: readonly SelectOption[] = [
  { value: 'create', label: '新增' },
  { value: 'merge', label: '合并' },
  { value: 'skip', label: '跳过' },
];

function orDash(value: string | null | undefined): string {
  return value ? value : '-';
}

function Row({ candidate, onChange }: { candidate: ImportCandidate; onChange: ContactsImportState['setRow'] }) {
  const company = [candidate.organization, candidate.title].filter((v) => v).join(' · ');
  const duplicate = candidate.default_action === 'merge';
  return (
    <tr className="border-t border-paper-200" style={{ height: ROW_HEIGHT }} data-temp-id={candidate.temp_id}>
      <td className="px-3">
        <input
          type="checkbox"
          aria-label={`选择 ${candidate.name}`}
          checked={candidate.selected !== false}
          onChange={(event) => onChange(candidate.temp_id, { selected: event.target.checked })}
        />
      </td>
      <td className="max-w-[160px] truncate px-3 font-medium text-ink-950" translate="no">
        {candidate.name}
      </td>
      <td className="px-3">
        <OptionSelect
          label={`${candidate.name} 的动作`}
          className="app-input h-8 py-0 text-xs"
          value={candidate.action || candidate.default_action}
          onChange={(action) => onChange(candidate.temp_id, { action })}
          options={ACTIONS}
        />
      </td>
      <td className="max-w-[140px] truncate px-3 text-ink-600">{orDash(candidate.phone)}</td>
      <td className="max-w-[180px] truncate px-3 text-ink-600">{orDash(candidate.email)}</td>
      <td className="max-w-[220px] px-3 text-ink-600">
        <div className="flex items-center gap-1.5">
          <span className="truncate" translate="no">
            {company || '-'}
          </span>
          {candidate.new_organization && isCounted(candidate) ? (
            <span className="contacts-import-new-organization shrink-0 whitespace-nowrap rounded-full border border-amber-200 bg-amber-50 px-1.5 py-0.5 text-[11px] text-amber-700">
              新建组织
            </span>
          ) : null}
        </div>
      </td>
      <td className="max-w-[120px] truncate px-3 text-ink-600" translate="no">
        {orDash(candidate.matched_person_name)}
      </td>
      <td className="px-3">
        <span
          className={`whitespace-nowrap rounded-full border px-2 py-0.5 text-xs ${
            duplicate ? 'border-blue-200 bg-blue-50 text-blue-700' : 'border-emerald-200 bg-emerald-50 text-emerald-700'
          }`}
        >
          {duplicate ? '可能重复' : '新联系人'}
        </span>
      </td>
    </tr>
  );
}

export function ContactsImportDialog({ state }: { state: ContactsImportState }) {
  const [scrollTop, setScrollTop] = useState(0);
  const fileInput = useRef<HTMLInputElement>(null);
  const { candidates, importError, warnings, saving, toImport } = state;
  const { first, last } = rowWindow(scrollTop, TABLE_HEIGHT, ROW_HEIGHT, candidates.length, OVERSCAN);
  const organizationsLine = newOrganizationsLine(newOrganizations(candidates));
  // The window's open dialog, or in a browser the file input.
  const chooseVcard = () => {
    if (hasFileDialog()) void state.chooseVcardPath();
    else fileInput.current?.click();
  };
  const chooseButton = (className: string) => (
    <button type="button" className={className} disabled={saving} onClick={chooseVcard}>
      <FileUp className="h-4 w-4" />
      {CHOOSE_VCARD_TITLE}
    </button>
  );

  return (
    <Modal
      open={state.open}
      title="导入系统通讯录"
      onClose={state.close}
      maxWidthClassName="max-w-[1120px]"
      zIndexClassName="z-[60]"
      footer={
        <FormFooter
          saving={saving}
          onCancel={state.close}
          onSave={() => void state.apply()}
          label="导入选中联系人"
          spinner
          disabled={toImport === 0}
        />
      }
    >
      <div className="contacts-import space-y-4">
        <div className="flex items-center justify-between gap-4 rounded-2xl border border-paper-200 bg-paper-50/60 p-4">
          <div className="flex items-start gap-3">
            <BookUser className="mt-0.5 h-5 w-5 text-moss-600" />
            <div>
              <div className="text-sm font-semibold text-ink-950">系统通讯录</div>
              <p className="mt-0.5 text-xs text-ink-500">
                从本机通讯录的 vCard 文件夹（~/.local/share/contacts 里的 .vcf 文件）读取联系人，只在本机生成候选人物。
              </p>
            </div>
          </div>
          <div className="flex shrink-0 gap-2">
            {chooseButton('app-button-ghost')}
            <button type="button" className="app-button-secondary" disabled={saving} onClick={() => void state.read()}>
              {saving ? <Loader2 className="h-4 w-4 animate-spin" /> : null}
              读取
            </button>
          </div>
          <input
            ref={fileInput}
            type="file"
            accept=".vcf,.vcard,text/vcard,text/x-vcard"
            className="hidden"
            tabIndex={-1}
            aria-hidden
            onChange={(event) => {
              const file = event.target.files?.[0];
              // Cleared, so that choosing the same file again reads it again.
              event.target.value = '';
              if (file) void state.readVcardFile(file);
            }}
          />
        </div>

        {importError && state.readFailed ? (
          <div role="alert" className="rounded-2xl border border-amber-200 bg-amber-50 p-4 text-sm text-amber-700">
            <div className="flex items-center gap-2 font-semibold">
              <TriangleAlert className="h-4 w-4" />
              无法读取系统通讯录
            </div>
            <p className="mt-1">{importError}</p>
            <p className="mt-1">你可以选择一个 vCard（.vcf）文件导入。</p>
            {chooseButton('app-button-secondary mt-3')}
          </div>
        ) : importError ? (
          <div role="alert" className="rounded-2xl border border-rose-200 bg-rose-50 px-4 py-3 text-sm text-rose-700">
            {importError}
          </div>
        ) : null}

        <div>
          <div className="mb-2 text-sm font-semibold text-ink-700">导入设置</div>
          <div className="grid gap-3 sm:grid-cols-3">
            {(
              [
                ['关系类型', state.relationshipType, state.setRelationshipType, undefined],
                ['来源', state.source, state.setSource, undefined],
                ['批量标签', state.tagsText, state.setTagsText, '多个标签用逗号分隔'],
              ] as const
            ).map(([label, value, setValue, placeholder]) => (
              <label key={label} className="space-y-1 text-xs text-ink-500">
                <span>{label}</span>
                <input
                  className="app-input h-9 w-full"
                  placeholder={placeholder}
                  value={value}
                  onChange={(e) => setValue(e.target.value)}
                />
              </label>
            ))}
          </div>
        </div>

        {state.leftOut ? (
          <p className="contacts-import-left-out rounded-xl border border-amber-200 bg-amber-50 px-3 py-2 text-xs text-amber-700">
            {state.leftOut}
          </p>
        ) : null}
        {organizationsLine ? (
          <p className="contacts-import-new-organizations rounded-xl border border-amber-200 bg-amber-50 px-3 py-2 text-xs text-amber-700">
            {organizationsLine}
          </p>
        ) : null}
        {warnings.length > 0 ? (
          <p className="rounded-xl border border-amber-200 bg-amber-50 px-3 py-2 text-xs text-amber-700">
            {warningsLine(warnings)}
          </p>
        ) : null}

        <div className="flex items-center justify-between">
          <span className="text-sm text-ink-600" data-testid="contacts-import-count">
            候选 {candidates.length} 位，准备导入 {toImport} 位
          </span>
          <div className="flex gap-2">
            <button type="button" className="app-button-ghost h-8 px-3 text-xs" onClick={state.selectAll}>
              全选
            </button>
            <button type="button" className="app-button-ghost h-8 px-3 text-xs" onClick={state.selectNone}>
              反选
            </button>
          </div>
        </div>

        <div
          className="overflow-auto rounded-xl border border-paper-200"
          style={{ maxHeight: TABLE_HEIGHT }}
          onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}
        >
          <table className="w-full min-w-[940px] text-left text-sm">
            <thead className="sticky top-0 z-10 bg-paper-50 text-xs text-ink-500">
              <tr style={{ height: 36 }}>
                <th className="w-10 px-3" aria-label="选择" />
                <th className="px-3">姓名</th>
                <th className="px-3">动作</th>
                <th className="px-3">手机</th>
                <th className="px-3">邮箱</th>
                <th className="px-3">公司职位</th>
                <th className="px-3">匹配</th>
                <th className="px-3">状态</th>
              </tr>
            </thead>
            <tbody>
              {candidates.length === 0 ? (
                <tr>
                  <td colSpan={8} className="px-3 py-10 text-center text-sm text-ink-400">
                    读取系统通讯录后显示候选人物。
                  </td>
                </tr>
              ) : (
                <>
                  {first > 0 ? <tr aria-hidden style={{ height: first * ROW_HEIGHT }} /> : null}
                  {candidates.slice(first, last).map((candidate) => (
                    <Row key={candidate.temp_id} candidate={candidate} onChange={state.setRow} />
                  ))}
                  {last < candidates.length ? (
                    <tr aria-hidden style={{ height: (candidates.length - last) * ROW_HEIGHT }} />
                  ) : null}
                </>
              )}
            </tbody>
          </table>
        </div>
      </div>
    </Modal>
  );
}
