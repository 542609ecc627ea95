// Moving a reminder: three quick choices at 09:00 local time, or a date and time of the
// user's own.
import { DateTimeField } from '../../components/ui/DateTimeField';
import { Modal } from '../../components/ui/Modal';
import { recordText } from '../../components/ui/RecordText';
import { toIsoOrNull } from '../../components/ui/dates';
import { FormFooter } from '../../components/ui/FormFooter';
import { SNOOZE_CHOICES, snoozeChoiceValue } from './reminderRules';
import { type Reminder } from '../../api/records';

export interface SnoozeDialogProps {
  reminder: Reminder | null;
  customTime: string;
  onCustomTimeChange: (value: string) => void;
  // byFrame: closed by Escape, the backdrop or the close button.
  onClose: (byFrame: boolean) => void;
  onInvalid: () => void;
  onSnooze: (reminder: Reminder, dueAt: string, label: string) => Promise<void>;
}

export function SnoozeDialog({
  reminder,
  customTime,
  onCustomTimeChange,
  onClose,
  onInvalid,
  onSnooze,
}: SnoozeDialogProps) {
  const snooze = (value: string, label: string) => {
    if (!reminder) return;
    const due = toIsoOrNull(value);
    if (due === null) {
      onInvalid();
      return;
    }
    void onSnooze(reminder, due, label);
  };
  return (
    <Modal
      open={reminder !== null}
      title="延期提醒"
      description={recordText(reminder?.title)}
      onClose={() => onClose(true)}
      maxWidthClassName="max-w-md"
      footer={
        <FormFooter onCancel={() => onClose(false)} onSave={() => snooze(customTime, '自定义时间')} label="确认延期" />
      }
    >
      <div className="space-y-4">
        <div className="grid grid-cols-3 gap-2">
          {SNOOZE_CHOICES.map((choice) => (
            <button
              key={choice.label}
              type="button"
              className="app-button-secondary justify-center"
              onClick={() => snooze(snoozeChoiceValue(choice), choice.label)}
            >
              {choice.label}
            </button>
          ))}
        </div>
        <DateTimeField label="自定义时间" value={customTime} onChange={onCustomTimeChange} />
      </div>
    </Modal>
  );
}
