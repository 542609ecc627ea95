// The owner's own page ("/profile"): the owner form with its avatar, the milestones and
// the network report.
import { useEffect, useRef, useState } from 'react';
import { Camera, Save, Upload } from 'lucide-react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { updateOwnerProfile } from '../../api';
import { achievementsQuery, ownerProfileQuery } from '../../api/queries';
import { FormFields, useFormDialog, type FormField } from '../../components/ui/FormDialog';
import { Modal } from '../../components/ui/Modal';
import { Toast, useToast } from '../../components/ui/Toast';
import { PageHeader } from '../../components/ui/PageHeader';
import { PersonAvatar } from '../../components/entities/PersonAvatar';
import { normalizeAvatarValue, prepareAvatarUpload } from '../../components/entities/avatars';
import { MilestonesSection } from './MilestonesSection';
import { NetworkReport } from './NetworkReport';
import { buildProfile, INITIAL_PROFILE_FORM, profileToForm, type ProfileForm } from './profileForm';
import { AvatarPresetGrid } from '../../components/entities/AvatarPresetGrid';
import { useAfterFirstFrame } from '../../lib/useAfterFirstFrame';

// The form's fields: the short ones two by two, the bio across.
const FIELDS: readonly FormField<ProfileForm>[] = [
  {
    kind: 'row',
    className: 'grid gap-4 sm:grid-cols-2',
    fields: [
      { kind: 'text', key: 'name', label: '名称' },
      { kind: 'text', key: 'title', label: '身份 / 标题', placeholder: '例如 创始人 / 投资人 / 产品经理' },
      { kind: 'text', key: 'city', label: '城市' },
      { kind: 'text', key: 'phone', label: '手机', inputType: 'tel' },
      { kind: 'text', key: 'email', label: '邮箱', inputType: 'email' },
    ],
  },
  {
    kind: 'textarea',
    key: 'bio',
    label: '简介',
    placeholder: '记录你的背景、当前目标、关系网络维护原则。',
    heightClassName: '!h-auto w-full py-2',
    rows: 6,
  },
];

// A page is never closed: the form only saves.
const STAYS_OPEN = () => undefined;

export default function ProfilePage() {
  const { toast, showToast, showError, clearToast } = useToast();
  const [avatarPickerOpen, setAvatarPickerOpen] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const client = useQueryClient();

  const profile = useQuery(ownerProfileQuery());
  const achievements = useQuery(achievementsQuery());

  useEffect(() => {
    if (profile.error) showError(profile.error, '个人档案加载失败。');
  }, [profile.error, showError]);

  // The owner form as a configuration of the form dialog's form, shown in the page: it
  // starts again from each profile loaded or saved (what a cleared field is measured
  // against), and a failure is said in the page's toast.
  const owner = useFormDialog({
    open: true,
    onClose: STAYS_OPEN,
    resetKey: JSON.stringify(profile.data ? profileToForm(profile.data, normalizeAvatarValue) : INITIAL_PROFILE_FORM),
    formFor: (loaded: ProfileForm) => loaded,
    discardQuestion: '',
    build: buildProfile,
    send: updateOwnerProfile,
    failure: '个人档案保存失败。',
    showError: (message) => showToast(message, 'error'),
    settle: (answer) => {
      client.setQueryData(ownerProfileQuery().queryKey, answer);
      showToast('个人档案已保存。');
    },
  });
  const { form, set, saving, save } = owner;

  const chooseFile = async (file: File | undefined) => {
    if (fileInput.current) fileInput.current.value = '';
    if (!file) return;
    if (!file.type.startsWith('image/')) {
      showToast('请选择图片文件。', 'error');
      return;
    }
    try {
      // Scaled as a person's avatar is: the data address is stored in the profile file.
      set('avatar', await prepareAvatarUpload(file));
      setAvatarPickerOpen(false);
    } catch (failure) {
      showError(failure);
    }
  };

  // The milestones and the network report, below the form, are drawn in the task after the
  // page's first frame (their answers are asked for at once): with the answers held from an
  // earlier visit the whole page was made and laid out in the task of the route's change,
  // which held the page being left (the graph during its layout) on screen that much longer.
  const lowerDrawn = useAfterFirstFrame();
  const displayName = form.name.trim() || '我';
  const loading = profile.isPending;

  return (
    <div className="profile-page flex flex-col gap-5">
      <Toast toast={toast} onClose={clearToast} />
      <PageHeader
        title="个人档案"
        action={{ label: '保存', icon: Save, onClick: () => void save(), disabled: loading || saving, busy: saving }}
      />

      <section className="app-panel grid gap-6 p-6 lg:grid-cols-[240px_1fr]">
        <div
          data-testid="profile-identity-card"
          className="flex flex-col items-center justify-center gap-3 rounded-2xl border border-paper-200 bg-paper-50/60 p-5 text-center"
        >
          <button
            type="button"
            aria-label="编辑头像"
            className="group relative rounded-full focus:outline-none"
            onClick={() => setAvatarPickerOpen(true)}
          >
            <PersonAvatar name={displayName} avatar={form.avatar} size="lg" selected />
            <span className="absolute inset-0 flex items-center justify-center rounded-full bg-black/40 opacity-0 transition group-hover:opacity-100 group-focus-visible:opacity-100">
              <Camera className="h-5 w-5 text-white" />
            </span>
          </button>
          <div>
            <div className="text-lg font-semibold text-ink-950" translate={form.name.trim() ? 'no' : undefined}>
              {displayName}
            </div>
            {form.title.trim() ? (
              <div className="mt-0.5 text-sm text-ink-500" translate="no">
                {form.title}
              </div>
            ) : null}
          </div>
        </div>
        <div className="space-y-4">
          <FormFields dialog={owner} fields={FIELDS} />
        </div>
      </section>

      <section className="app-panel p-6">
        <h2 className="mb-4 text-base font-semibold text-ink-950">里程碑</h2>
        {lowerDrawn ? <MilestonesSection items={achievements.data?.items ?? []} /> : null}
      </section>

      <section className="app-panel p-6">
        <NetworkReport drawn={lowerDrawn} />
      </section>

      <Modal
        open={avatarPickerOpen}
        title="选择头像"
        description="选择应用内置头像，或上传本地图片。"
        onClose={() => setAvatarPickerOpen(false)}
        maxWidthClassName="max-w-2xl"
      >
        <AvatarPresetGrid
          value={form.avatar}
          onChoose={(avatar) => {
            set('avatar', avatar);
            setAvatarPickerOpen(false);
          }}
          looks={{
            grid: 'grid grid-cols-6 gap-3 sm:grid-cols-9',
            button: 'overflow-hidden rounded-full border-2 transition hover:scale-105',
            idle: 'border-transparent',
            image: 'aspect-square w-full object-cover',
          }}
        />
        <div className="my-4 border-t border-paper-200" />
        <button type="button" className="app-button-secondary" onClick={() => fileInput.current?.click()}>
          <Upload className="h-4 w-4" />
          上传图片
        </button>
        <input
          ref={fileInput}
          type="file"
          accept="image/*"
          className="hidden"
          data-testid="profile-avatar-file"
          onChange={(event) => void chooseFile(event.target.files?.[0])}
        />
      </Modal>
    </div>
  );
}
